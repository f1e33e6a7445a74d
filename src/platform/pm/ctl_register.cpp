namespace pm::detail {
void register_controls();
}

void pm::detail::register_controls() {}
