#pragma once
// The proposal for a client in one PDF: the mock-up, then for every screen
// linked to a wall its key figures, drawings and bill of materials.
#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QImage>
#include <QString>

#include "core/effect/model.h"
#include "core/effect/resources.h"

namespace korvane {

class EffectScreenState;

struct Proposal {
  QByteArray pdf;
  int pages = 0;
  int walls = 0;  // linked screens with a page set of their own
};

// A4 landscape pages with the bundled font embedded, from a mock-up already
// rendered. Synchronous, any thread; an empty pdf when the writer fails.
Proposal writeProposalPdf(const Scene& scene, const QImage& mockup, const QString& sceneName, const QDate& date);

// Renders the mock-up at `time` (videos at their full-rate frame) and writes
// the proposal on a worker. Fails with MediaError.
QCoro::Task<Proposal> proposalPdf(Scene scene, MediaMap resources, double time, QString sceneName, QDate date);

// "导出方案书 PDF" of the editor: the scene as it is, through the save dialog.
QCoro::Task<> exportProposal(EffectScreenState* state, QString sceneName);

}  // namespace korvane
