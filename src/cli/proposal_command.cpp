/*
 * Runs the proposal subcommand: the arguments fill a ProposalOptions, the scene is loaded, a PDF
 * is built in memory, and Outputs writes it as the last step. The target is checked before
 * loading, so a refused path costs no rendering. Missing media and loader notices are printed and
 * the run goes on; a load error, a MediaError or a failed write ends it with kFailed.
 */
#include <QDate>
#include <QFileInfo>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "core/effect/proposal_pdf.h"
#include "core/effect/scene_loader.h"
#include "core/effect/video_export.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/file_output.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"

namespace korvane::cli {

namespace {

struct ProposalOptions {
  QString pdf;
  double time = 0;
};

// The option parsers are tied to the fields of o, which the caller reads once parseCommand has
// run, so o has to outlive the returned Command.
Command proposalCommandLine(ProposalOptions& o) {
  Command c;
  c.name = QStringLiteral("proposal");
  c.arguments = QStringLiteral("SCENE.kvscene");
  c.positionalMin = c.positionalMax = 1;
  c.summary = QStringLiteral(
      "把效果场景写成方案书 PDF（A4 横向）：效果图，以及每个关联结构参数的屏体的关键参数、结构图、电源接线图、数据连接图与材料清单。");
  c.options = {
      {{QStringLiteral("pdf")}, QStringLiteral("FILE"), QStringLiteral("写出方案书 PDF（必填）"), text(o.pdf)},
      {{QStringLiteral("time")}, QStringLiteral("SECONDS"), QStringLiteral("效果图的画面时刻，秒（默认 0）"),
       finiteNumber(o.time)},
  };
  return c;
}

}  // namespace

int proposalCommand(const QStringList& args) {
  ProposalOptions o;
  QStringList positional;
  if (const auto status = parseCommand(proposalCommandLine(o), args, positional)) return *status;
  if (o.pdf.isEmpty()) return usageError(QStringLiteral("proposal"), QStringLiteral("缺少输出：--pdf FILE"));
  if (const QString refused = refuseNonRegularTarget(o.pdf); !refused.isEmpty()) {
    printError(QStringLiteral("无法写入文件：") + o.pdf + QStringLiteral("（") + refused + QStringLiteral("）"));
    return kFailed;
  }
  // A runner that is already installed is kept; the process-based one is only the default.
  if (!plugins::ffmpegRunner()) plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  SceneLoadOptions loading;
  loading.onlyShownMedia = true;
  const LoadedScene loaded = waitForTask(loadScene(positional.first(), loading));
  if (!loaded.ok()) {
    printError(loaded.error);
    return kFailed;
  }
  for (const MissingMedia& m : loaded.missing) printError(QStringLiteral("素材读取失败，以底色显示：") + m.reason);
  for (const QString& n : loaded.notices) printError(n);
  Proposal proposal;
  try {
    proposal = waitForTask(proposalPdf(loaded.scene, loaded.resources, o.time,
                                       QFileInfo(positional.first()).completeBaseName(), QDate::currentDate()));
  } catch (const MediaError& e) {
    printError(QStringLiteral("方案书生成失败：") + e.message());
    return kFailed;
  }
  // A scene without linked walls is still a valid proposal, so this prints a note and the exit
  // code stays kOk.
  if (proposal.walls == 0) printError(QStringLiteral("场景中没有关联结构参数的屏体，方案书只含效果图。"));
  Outputs outputs;
  outputs.add(o.pdf, proposal.pdf);
  return outputs.write() ? kOk : kFailed;
}

}  // namespace korvane::cli
