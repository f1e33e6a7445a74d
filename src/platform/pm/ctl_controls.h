// The built-in controls, registered with the layer by register_controls().
#pragma once

#include <QLineEdit>

#include "pmwin.h"

namespace pm::ctl {

void register_static();
void register_button();
void register_entryfield();
void register_combobox();
void register_container();

// A box's entry field: its widget while the box creates it (null otherwise),
// and its release from the box before the layer deletes it.
QWidget* make_box_entry(HWND hwnd);
void release_box_entry(QWidget* entry);

// The widget of an entry field; a combination box's entry field (667) is one
// of these, set into the box as its line edit.
class EntryWidget : public QLineEdit {
 public:
  EntryWidget(HWND hwnd, QWidget* parent);
  HWND hwnd() const { return hwnd_; }
  // Notifications are held back while the layer tears the window down.
  void detach() { hwnd_ = 0; }

 protected:
  void focusInEvent(QFocusEvent* ev) override;
  void focusOutEvent(QFocusEvent* ev) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  HWND hwnd_;
};

}  // namespace pm::ctl
