/* The game box page: browsing, start-up, synchronisation, the change probe, today's
   updates, the download dialog, the wish wall, the floating balls and the appearance,
   one module per section under app/. The catalogue client (api.js) and the built-in
   catalogue (data.js) are plain scripts loaded before it. */
import { state } from './app/core.js';
import { backgroundSync } from './app/sync.js';
import { boot } from './app/start.js';
import { FADE_OUT_MS, openDlModal } from './app/download.js';
import { closeShare, openShare } from './app/shell.js';
import { drawClock, hexToHue, setWpProtect } from './app/appearance.js';
import { commonBound } from './app/bindings.js';

// What code outside the modules reaches by name on the window (the page's tests): the state,
// whether the page is bound, the fade-out's length, and the few entry points they drive directly.
Object.assign(window, { state, FADE_OUT_MS, backgroundSync, openDlModal, closeShare, openShare, drawClock, hexToHue, setWpProtect });
Object.defineProperty(window, 'commonBound', { get: function () { return commonBound; } });

boot();
