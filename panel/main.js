// The panel's module entry point. It runs once the document has been parsed, so the panel root
// <main id="panel"> exists.
import './assets/panel.css';
import { publishKelvane } from './kelvane.js';
import { loadLiveSong } from './live_song.js';
import { onFollowedTempo } from './bridge.js';
import { buildPanel, patternButtons, rebuildPanel, showFollowedTempo, startButton, stepButtons } from './panel.js';
import { followTextFocus } from './text_focus.js';
import { showTransport } from './transport_display.js';

async function start() {
  followTextFocus();
  const state = await loadLiveSong();
  // The page's scripting object: once the song view exists, before the panel is built.
  publishKelvane(state);
  buildPanel(document.getElementById('panel'), state);
  showTransport(stepButtons, () => startButton, patternButtons, state.externalSync === true);
  onFollowedTempo(showFollowedTempo);
  // The native side replaced the song (a file opened, New): the view is fetched again and the
  // panel built afresh from it, so every knob takes its position from the new song.
  document.addEventListener('kelvane:song-replaced', async () => {
    const fresh = await loadLiveSong();
    rebuildPanel(document.getElementById('panel'), fresh);
  });
}

start();
