// The panel's module entry point. It runs once the document has been parsed, so the
// panel root <main id="panel"> exists; the panel's controls are built into it later.
import './assets/panel.css';

export const panelRoot = document.getElementById('panel');
