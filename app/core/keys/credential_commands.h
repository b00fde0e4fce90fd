#pragma once
// The page's three commands over API keys: save (check, try, store, record), list (never
// reading a key) and delete. The work itself is in credentials.h; these read the page's
// arguments and tie it to the settings record and the test build's hooks.
#include "app/core/dispatch/call.h"

namespace qmr::app::keys {

Answer save_credential(Call& ctx, const Args& args);
Answer list_credentials(Call& ctx, const Args& args);
Answer delete_credential(Call& ctx, const Args& args);

}  // namespace qmr::app::keys
