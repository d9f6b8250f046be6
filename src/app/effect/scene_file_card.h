#pragma once
// The card "场景文件" at the top of the effect tool's left panel, with the
// shortcuts, the question about unsaved changes and the files dropped on the
// page. It adds itself to an EffectScreen; the main window asks it before quitting.
#include <QCoroTask>
#include <QObject>

#include "core/effect/editor_session.h"
#include "core/effect/scene_document.h"

class QLabel;
class QMenu;
class QWidget;

namespace korvane {

class EffectScreen;
class SideButton;

class SceneFileCard : public QObject {
  Q_OBJECT
 public:
  explicit SceneFileCard(EffectScreen* screen);
  // The autosave goes first: it reads the document when it ends.
  ~SceneFileCard() override;

  SceneDocument* document() const { return document_; }
  QWidget* card() const { return card_; }
  QLabel* fileLabel() const { return fileLabel_; }
  SideButton* openButton() const { return open_; }
  SideButton* saveButton() const { return save_; }
  SideButton* saveAsButton() const { return saveAs_; }
  // "最近打开": the last scenes opened or saved, as a menu under the button.
  SideButton* recentButton() const { return recent_; }
  QMenu* recentMenu() const { return recentMenu_; }
  RecentScenes& recentScenes() { return recentScenes_; }
  SceneAutosave* autosave() const { return autosave_; }

  // The window-modal "保存 / 不保存 / 取消" question.
  static QCoro::Task<SceneDocument::Answer> askUnsavedDialog(QWidget* parent, QString sceneName);
  // The window-modal "恢复 / 不恢复" question about an autosaved scene.
  static QCoro::Task<bool> askRecoverDialog(QWidget* parent, QString question);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void refreshRecent();
  void openRecent(const QString& path);

  EffectScreen* screen_;
  SceneDocument* document_;
  QWidget* card_;
  QLabel* fileLabel_;
  SideButton* open_;
  SideButton* save_;
  SideButton* saveAs_;
  SideButton* recent_;
  QMenu* recentMenu_;
  RecentScenes recentScenes_;
  QString lastRecorded_;
  SceneAutosave* autosave_;
  bool recoveryOffered_ = false;
};

}  // namespace korvane
