// vocira-desktop: the desktop application. Takes no arguments.
#include "startup.hpp"

int main() { vocira_desktop_lib::run(); }
