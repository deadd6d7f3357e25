// The page's entry point: the one script the page names. Everything else is a module it
// imports; nothing is left in the window's global scope.

import {setup_data_dialogs} from "./data.js";
import {setup_dialogs, setup_search_key} from "./dialogs.js";
import {setup_search} from "./fennrake.js";
import {setup_timeline} from "./histogram.js";
import {setup_settings} from "./settings.js";
import {setup_title} from "./title.js";

// Modules run once the document is parsed and its style sheets are in. The settings come
// first: the first search reads the page size and the time zone they restore.
setup_dialogs();
setup_settings();
setup_search_key();
setup_data_dialogs();
setup_timeline();
setup_search();
setup_title();
