// Tells the native side while a text field of the page has the keyboard focus (the tempo readout
// being typed into): the Edit menu's keys then edit its text, and Space types a space, instead of
// acting on the song and the transport. Not an edit.
import { send } from './bridge.js';

function isTextField(element) {
  return element instanceof HTMLElement && (element.matches('input, textarea') || element.isContentEditable);
}

let editing = false;

function tell(on) {
  if (on === editing) return;
  editing = on;
  send({ kind: 'editingText', on }).catch(() => {});
}

export function followTextFocus() {
  document.addEventListener('focusin', (event) => tell(isTextField(event.target)));
  document.addEventListener('focusout', (event) => {
    if (!isTextField(event.relatedTarget)) tell(false);
  });
}
