// The builders the panel is assembled from. They know nothing of the song: each control reports
// its changes through the caller's callback, and its look comes from the stylesheet through its
// classes, its ARIA attributes and the custom property --v.

// Pointer travel, in CSS pixels, that takes any knob through its whole range.
const DRAG_SPAN_PX = 150;

export function makeElement(tag, className = '', text = '') {
  const element = document.createElement(tag);
  element.className = className;
  element.textContent = text;
  return element;
}

// "0.8500000000000001" -> "0.85", log10(4) -> "0.602", 1 -> "1", -0.0001 -> "0".
function shortDecimal(value) {
  return String(Number(value.toFixed(3)));
}

// Full precision without exponent notation, so the style engine reads the same number as a plain
// decimal: 5.551115123125783e-17 -> "0.00000000000000005551115123125783".
function plainDecimal(value) {
  const text = String(value);
  const [mantissa, exponent] = text.split('e');
  if (exponent === undefined) return text;
  // A position lies in [0, 1], so only tiny magnitudes come out in exponent form.
  const sign = mantissa.startsWith('-') ? '-' : '';
  const digits = mantissa.replace('-', '').replace('.', '');
  return `${sign}0.${'0'.repeat(-Number(exponent) - 1)}${digits}`;
}

// INSTRUMENT SELECT and other whole-number knobs: pointer travel, in CSS pixels, per position.
const DRAG_PX_PER_POSITION = 12;

// Shift makes drags, wheel notches and arrow keys this fine.
const FINE = 0.1;

// A wheel event at least this large (CSS pixels) is one notch of a mouse wheel; smaller ones come
// from touchpads and are added up until they make a notch.
const WHEEL_NOTCH_PX = 20;
const WHEEL_LINE_PX = 40;
const WHEEL_PAGE_PX = 800;

// `options`:
//   defaultValue      where a double-click returns the knob (and reports it); none: no reset
//   nudge(v, dir, fine)  the value one key press or wheel notch away (dir +1 or -1; fine with
//                     Shift); by default one step, a tenth of it when fine (whole-number knobs
//                     always move a whole step)
// The returned wrap has setValue(v), which moves the knob without reporting it.
export function makeKnob(
  label,
  caption,
  styleClasses,
  initialValue,
  onChange,
  min = 0,
  max = 1,
  step = 0.05,
  valueText = undefined,
  options = {},
) {
  const wrap = makeElement('div', 'knob-wrap');
  const knob = makeElement('div', styleClasses ? `knob ${styleClasses}` : 'knob');
  knob.tabIndex = 0;
  knob.setAttribute('role', 'slider');
  knob.setAttribute('aria-label', label);
  knob.setAttribute('aria-valuemin', String(min));
  knob.setAttribute('aria-valuemax', String(max));
  wrap.append(knob, makeElement('span', 'knob-label', caption));

  const whole = step >= 1;
  const nudge =
    options.nudge ?? ((current, direction, fine) => current + direction * step * (fine && !whole ? FINE : 1));
  let value = min;
  let anchor = null; // {y, value, fine} at the press (or where Shift changed) while a drag is on
  let wheelCarry = 0; // touchpad travel not yet a whole notch

  function set(raw, notify) {
    // Rounding comes before clamping, so an integer knob never leaves its range.
    const rounded = whole ? Math.round(raw) : raw;
    value = Math.min(max, Math.max(min, rounded));
    knob.setAttribute('aria-valuenow', shortDecimal(value));
    if (valueText) knob.setAttribute('aria-valuetext', valueText(value));
    knob.style.setProperty('--v', plainDecimal((value - min) / (max - min)));
    // Also when the value did not change: a key at the end of the range still reports.
    if (notify) onChange(value);
  }

  knob.addEventListener('pointerdown', (event) => {
    try {
      knob.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is no longer active cannot be captured; the drag still works over the knob.
    }
    anchor = { y: event.clientY, value, fine: event.shiftKey };
  });
  knob.addEventListener('pointermove', (event) => {
    if (!anchor) return;
    // Pressing or letting go of Shift mid-drag goes on from where the knob is, without a jump.
    if (event.shiftKey !== anchor.fine) anchor = { y: event.clientY, value, fine: event.shiftKey };
    // Measured from the press, not added to the last move: coming back retraces the same values.
    const travel = (anchor.y - event.clientY) * (anchor.fine ? FINE : 1);
    if (whole) {
      // Whole positions only once the pointer has gone the full distance for each: a small
      // move never skips one.
      set(anchor.value + Math.trunc(travel / DRAG_PX_PER_POSITION), true);
    } else {
      set(anchor.value + (travel / DRAG_SPAN_PX) * (max - min), true);
    }
  });
  const dropAnchor = () => {
    anchor = null;
  };
  knob.addEventListener('pointerup', dropAnchor);
  knob.addEventListener('pointercancel', dropAnchor);

  knob.addEventListener('dblclick', () => {
    if (options.defaultValue !== undefined) set(options.defaultValue, true);
  });

  knob.addEventListener(
    'wheel',
    (event) => {
      event.preventDefault(); // the page never scrolls under a knob
      // With Shift held the engine may turn a vertical wheel into a horizontal one.
      const raw = event.deltaY !== 0 ? event.deltaY : event.deltaX;
      const scale = event.deltaMode === 1 ? WHEEL_LINE_PX : event.deltaMode === 2 ? WHEEL_PAGE_PX : 1;
      const delta = raw * scale;
      if (delta === 0) return;
      if (Math.abs(delta) < WHEEL_NOTCH_PX) {
        wheelCarry += delta;
        if (Math.abs(wheelCarry) < WHEEL_NOTCH_PX) return;
      }
      const direction = (Math.abs(delta) < WHEEL_NOTCH_PX ? wheelCarry : delta) < 0 ? 1 : -1;
      wheelCarry = 0;
      set(nudge(value, direction, event.shiftKey), true);
    },
    { passive: false },
  );

  // Keys step from the current value, not from a grid of multiples of the step.
  const keyTargets = new Map([
    ['ArrowUp', (fine) => nudge(value, 1, fine)],
    ['ArrowRight', (fine) => nudge(value, 1, fine)],
    ['ArrowDown', (fine) => nudge(value, -1, fine)],
    ['ArrowLeft', (fine) => nudge(value, -1, fine)],
    ['Home', () => min],
    ['End', () => max],
  ]);
  knob.addEventListener('keydown', (event) => {
    const target = keyTargets.get(event.key);
    if (!target) return; // Tab and every other key keep their usual meaning
    event.preventDefault();
    set(target(event.shiftKey), true);
  });

  set(initialValue, false);
  wrap.setValue = (next) => set(next, false);
  return wrap;
}

export function makeButton(className, label, pressed, onClick) {
  const button = makeElement('button', className);
  button.setAttribute('aria-label', label);
  button.setAttribute('aria-pressed', pressed ? 'true' : 'false');
  button.addEventListener('click', () => onClick(button));
  return button;
}

export function makeColumn(title, controls) {
  const column = makeElement('div', 'column');
  column.append(makeElement('div', 'name', title), ...controls);
  return column;
}
