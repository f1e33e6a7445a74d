// The help window of one help instance: panel title and text with links that
// can be followed, an index of all panels, Back. Non-modal; the instance keeps
// one and reuses it.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "helplib.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

namespace help {

// The manager's own panel on using help (never a library panel number).
constexpr unsigned kUsingHelpPanel = 65535;

class Viewer : public QWidget {
 public:
  // The viewer asks for panels through show_link: a followed link or a chosen
  // index entry goes through the manager like any other request, so a missing
  // panel is reported the same way.
  Viewer(const Library* library, std::function<bool(unsigned panel)> show_link);
  ~Viewer() override;

  void set_library(const Library* library);
  void set_show_panel_id(bool show);
  // Shows a panel and records it for Back (not when it is already shown).
  // false when the library has no such panel.
  bool show_panel(unsigned number);
  void show_index();
  void show_contents();
  bool back();

  unsigned current_panel() const { return current_; }
  bool index_shown() const;
  std::vector<std::string> list_entries() const;
  std::string panel_title() const;
  std::string panel_text() const;
  // Links of the shown panel, in text order.
  std::vector<unsigned> links() const { return links_; }
  // Follows the n-th link of the shown panel as the keyboard does (Tab to it,
  // Enter); false when there is no such link.
  bool activate_link(size_t n);
  // Opens the n-th entry of the index or contents list as a double click does.
  bool activate_entry(size_t n);
  bool press_back();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  struct Page {
    enum Kind { kPanel, kIndex, kContents } kind;
    unsigned panel;
  };
  void render(const Page& page);
  void render_panel(unsigned number);
  void render_list(bool index);
  void push(const Page& page);
  void update_title();

  const Library* lib_;
  std::function<bool(unsigned)> showLink_;
  bool showPanelId_ = false;
  std::vector<Page> history_;
  unsigned current_ = 0;
  std::vector<unsigned> links_;
  std::vector<unsigned> listPanels_;

  QLabel* heading_;
  QStackedWidget* stack_;
  QTextBrowser* text_;
  QListWidget* list_;
  QPushButton* backButton_;
  QPushButton* indexButton_;
  QPushButton* contentsButton_;
};

}  // namespace help
