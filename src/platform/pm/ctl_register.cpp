/*
 * Registers the built-in control classes through each control's own registration function.
 */
#include "ctl_controls.h"
#include "pm_internal.h"

void pm::detail::register_controls() {
  ctl::register_static();
  ctl::register_button();
  ctl::register_entryfield();
  ctl::register_combobox();
  ctl::register_container();
}
