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
) {
  const wrap = makeElement('div', 'knob-wrap');
  const knob = makeElement('div', styleClasses ? `knob ${styleClasses}` : 'knob');
  knob.tabIndex = 0;
  knob.setAttribute('role', 'slider');
  knob.setAttribute('aria-label', label);
  knob.setAttribute('aria-valuemin', String(min));
  knob.setAttribute('aria-valuemax', String(max));
  wrap.append(knob, makeElement('span', 'knob-label', caption));

  let value = min;
  let anchor = null; // {y, value} at the press while a drag is on

  function set(raw, notify) {
    // Rounding comes before clamping, so an integer knob never leaves its range.
    const rounded = step >= 1 ? Math.round(raw) : raw;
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
    anchor = { y: event.clientY, value };
  });
  knob.addEventListener('pointermove', (event) => {
    if (!anchor) return;
    // Measured from the press, not added to the last move: coming back retraces the same values.
    set(anchor.value + ((anchor.y - event.clientY) / DRAG_SPAN_PX) * (max - min), true);
  });
  const dropAnchor = () => {
    anchor = null;
  };
  knob.addEventListener('pointerup', dropAnchor);
  knob.addEventListener('pointercancel', dropAnchor);

  // Keys step from the current value, not from a grid of multiples of the step.
  const keyTargets = new Map([
    ['ArrowUp', () => value + step],
    ['ArrowRight', () => value + step],
    ['ArrowDown', () => value - step],
    ['ArrowLeft', () => value - step],
    ['Home', () => min],
    ['End', () => max],
  ]);
  knob.addEventListener('keydown', (event) => {
    const target = keyTargets.get(event.key);
    if (!target) return; // Tab and every other key keep their usual meaning
    event.preventDefault();
    set(target(), true);
  });

  set(initialValue, false);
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
