/*
 * Builds the update dialogs and lets a coroutine wait for their answers. The specific builders
 * prepare body widgets and pass them to makeUpdateFlowDialog, which adds heading, styling and
 * buttons and hands back a dialog not yet shown. A button's accept or reject becomes the result
 * code that DialogAnswer carries to the waiting coroutine. Progress updates find their widgets by
 * object name, so the names set in downloadProgressDialog must match those in
 * showDownloadProgress.
 */
#include "app/shell/update_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/shell/theme.h"
#include "app/widgets/text_label.h"

namespace korvane {

namespace {

constexpr int kTextWidth = 360;

// Versions, notes and error texts come from outside: shown as written, never
// as markup, and in a system font where the bundled one has no glyph.
void prepareOutsideText(QLabel* label) {
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFixedWidth(kTextWidth);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  allowSystemFallback(label);
}

}  // namespace

// The lambda keeps a raw this: the awaiter has to stay alive while its coroutine is suspended.
// After the answer the flag stops a later signal before it touches this, which may be gone once
// the coroutine has gone on.
void DialogAnswer::await_suspend(std::coroutine_handle<> handle) {
  // One flag shared by both connections. A dialog that is answered and then deletes itself emits
  // finished and destroyed, and resuming the handle twice would be undefined behaviour.
  auto answered = std::make_shared<bool>(false);
  const auto finish = [this, handle, answered](int result) {
    if (*answered) return;
    *answered = true;
    // Stored before the resume is queued, because await_resume reads it.
    result_ = result;
    QMetaObject::invokeMethod(qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
  };
  QObject::connect(dialog_, &QDialog::finished, qApp, finish);
  // Covers a dialog deleted without an answer, such as with its parent; without this the coroutine
  // would stay suspended.
  QObject::connect(dialog_, &QObject::destroyed, qApp, [finish] { finish(QDialog::Rejected); });
}

// The layout takes over the widgets in body. The list is a copy, so putting the heading in front
// leaves the caller's list alone.
QDialog* makeUpdateFlowDialog(QWidget* parent, const char* name, const QString& heading, qreal headingSize, QList<QWidget*> body,
                            const QString& mainAction, const QString& secondaryAction) {
  auto* dlg = new QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
  // The style sheet below selects the dialog by this name, so it is set first.
  dlg->setObjectName(QString::fromLatin1(name));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  // Application-wide, so a dialog opened on top of another blocks it too.
  dlg->setWindowModality(Qt::ApplicationModal);
  dlg->setWindowTitle(heading);
  dlg->setStyleSheet(QStringLiteral("QDialog#%1 { background: %2; border: 1px solid %3; }"
                                    "QPushButton { background: transparent; border: none; border-radius: 7px;"
                                    " padding: 8px 14px; font-size: 13px; font-weight: 500; }"
                                    "QPushButton:hover, QPushButton:focus { background: rgba(255,255,255,15); }"
                                    "QPushButton#mainAction { color: %4; }"
                                    "QPushButton#secondaryAction { color: %5; }")
                         .arg(dlg->objectName(), cssColor(palette::dialog), cssColor(palette::panelBorder),
                              cssColor(palette::accent), cssColor(palette::mutedText)));

  auto* col = new QVBoxLayout(dlg);
  // Keeps the dialog at its layout's size hint, so it follows text changes and cannot be resized
  // by hand.
  col->setSizeConstraint(QLayout::SetFixedSize);
  col->setContentsMargins(24, 22, 24, 16);
  col->setSpacing(0);
  auto* title = textLabel(heading, headingSize, palette::text, QFont::DemiBold);
  title->setObjectName(QStringLiteral("dialogHeading"));
  body.prepend(title);
  for (QWidget* w : body) {
    // Reaches only labels passed directly. A label nested in a container, like the notes or the
    // download status, has to be prepared by its builder.
    if (auto* label = qobject_cast<QLabel*>(w)) prepareOutsideText(label);
    col->addWidget(w);
    if (w == title) col->addSpacing(14);
  }
  col->addSpacing(18);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(6);
  actions->addStretch(1);
  const auto addAction = [&](const QString& text, const char* objectName, void (QDialog::*answer)()) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setFont(appFont(13, QFont::Medium));
    b->setCursor(Qt::PointingHandCursor);
    // Enter closes a dialog that only informs; it must not start a download
    // or open a disk image by accident.
    b->setAutoDefault(false);
    b->setDefault(secondaryAction.isEmpty());
    QObject::connect(b, &QPushButton::clicked, dlg, answer);
    actions->addWidget(b);
  };
  // Added first, so it stands left of the main action; an empty text leaves it out.
  if (!secondaryAction.isEmpty()) addAction(secondaryAction, "secondaryAction", &QDialog::reject);
  addAction(mainAction, "mainAction", &QDialog::accept);
  col->addLayout(actions);
  return dlg;
}

QDialog* messageDialog(QWidget* parent, const QString& title, const QString& text) {
  auto* body = textLabel(text, 13, palette::softText);
  body->setObjectName(QStringLiteral("dialogBody"));
  return makeUpdateFlowDialog(parent, "messageDialog", title, 16, {body}, QStringLiteral("知道了"));
}

QDialog* updateOfferDialog(QWidget* parent, const UpdateInfo& info, const QString& runningVersion) {
  QList<QWidget*> body;
  if (!info.notes.isEmpty()) {
    auto* notes = textLabel(info.notes, 13, palette::softText);
    notes->setObjectName(QStringLiteral("dialogNotes"));
    // Needed here already: the next line measures the wrapped text at the width set by this call.
    prepareOutsideText(notes);
    notes->setFixedHeight(notes->heightForWidth(kTextWidth));
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("dialogNotesArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    area->setWidget(notes);
    // Heading, version line, actions and margins take about 220 px of the screen.
    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    // With 900 px available, room is 680: notes 1000 px high get 680 and a scroll bar, notes 300
    // px high keep 300. On a 250 px screen room is 30 and the floor of 80 applies.
    const int room = screen ? screen->availableGeometry().height() - 220 : 480;
    const int height = std::min(notes->height(), std::max(80, room));
    // The bar gets its own width beside the text, so it neither covers the text nor calls for
    // sideways scrolling.
    const int bar = notes->height() > height ? area->verticalScrollBar()->sizeHint().width() : 0;
    area->setFixedSize(kTextWidth + bar, height);
    area->setContentsMargins(0, 0, 0, 0);
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 8);
    col->addWidget(area);
    body << box;
  }
  // An empty address adds the line sending the user to the website and leaves a single closing
  // button.
  const bool canDownload = !info.downloadUrl.isEmpty();
  auto* current = textLabel(QStringLiteral("当前版本：v") + runningVersion +
                                (canDownload ? QString() : QStringLiteral("\n此平台暂无可下载的安装包，请前往官网获取新版本。")),
                            12, palette::dimText);
  current->setObjectName(QStringLiteral("dialogBody"));
  body << current;
  const QString heading = QStringLiteral("发现新版本 v") + info.version;
  if (!canDownload)
    return makeUpdateFlowDialog(parent, "updateDialog", heading, 17, body, QStringLiteral("知道了"));
  return makeUpdateFlowDialog(parent, "updateDialog", heading, 17, body, QStringLiteral("下载并更新"),
                              QStringLiteral("暂不更新"));
}

QDialog* installReadyDialog(QWidget* parent) {
  auto* body = textLabel(QStringLiteral("安装包已下载完成，即将打开磁盘映像。\n\n请将应用图标拖入「应用程序」文件夹完成更新。"),
                         13, palette::softText);
  body->setObjectName(QStringLiteral("dialogBody"));
  return makeUpdateFlowDialog(parent, "installDialog", QStringLiteral("安装包已就绪"), 17, {body},
                              QStringLiteral("打开磁盘映像"), QStringLiteral("稍后再说"));
}

QDialog* packageReadyDialog(QWidget* parent, const QString& path) {
  auto* body = textLabel(QStringLiteral("安装包已保存到：\n") + path, 13, palette::softText);
  body->setObjectName(QStringLiteral("dialogBody"));
  return makeUpdateFlowDialog(parent, "downloadedDialog", QStringLiteral("安装包已下载"), 17, {body},
                              QStringLiteral("打开所在文件夹"), QStringLiteral("稍后再说"));
}

QDialog* downloadProgressDialog(QWidget* parent) {
  auto* body = textLabel(QStringLiteral("正在连接服务器…"), 13, palette::softText);
  body->setObjectName(QStringLiteral("dialogBody"));
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("downloadProgressBar"));
  bar->setRange(0, 0);  // busy until a size is known
  bar->setTextVisible(false);
  bar->setFixedSize(kTextWidth, 6);
  bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                    "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                         .arg(cssColor(palette::panelBorder), cssColor(palette::accent)));
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  col->addWidget(body);
  col->addWidget(bar);
  // The label sits inside box, where makeUpdateFlowDialog does not look for labels.
  prepareOutsideText(body);
  QDialog* dlg = makeUpdateFlowDialog(parent, "downloadDialog", QStringLiteral("正在下载更新"), 17, {box},
                                      QStringLiteral("后台下载"), QStringLiteral("取消下载"));
  // The window stays usable while the download runs.
  dlg->setWindowModality(Qt::NonModal);
  return dlg;
}

void showDownloadProgress(QDialog* dialog, double fraction) {
  if (!dialog) return;
  // 0.4567 becomes 457 of 1000, so the bar moves in tenths of a percent.
  const int permille = int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000));
  if (auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("downloadProgressBar"))) {
    // Ends the busy state that the range 0 to 0 stands for.
    bar->setRange(0, 1000);
    bar->setValue(permille);
  }
  if (auto* body = dialog->findChild<QLabel*>(QStringLiteral("dialogBody")))
    body->setText(QStringLiteral("已下载 %1%").arg(std::lround(fraction * 100)));
}

}  // namespace korvane
