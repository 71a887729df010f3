#pragma once
// Registration of the program as the current user's handler of orvanta://
// links, at every start, with a stable installed copy the links point at.
// Each platform's mechanism is in url_scheme_linux.* / url_scheme_win.*.

namespace ov {

// Linux: keeps an installed copy at $XDG_DATA_HOME/orvanta/orvanta (refreshed
// from the running program), writes the desktop entry
// $XDG_DATA_HOME/applications/orvanta.desktop and names it the default for
// x-scheme-handler/orvanta in $XDG_CONFIG_HOME/mimeapps.list.
// Windows: keeps an installed copy at %APPDATA%\Orvanta\launcher.exe and
// writes the orvanta class under HKEY_CURRENT_USER\SOFTWARE\Classes.
// Every failure is logged and skipped; never throws, never fails start-up.
void register_url_scheme();

}  // namespace ov

#if defined(_WIN32)
#include "platform/url_scheme_win.h"
#else
#include "platform/url_scheme_linux.h"
#endif
