import ICON_SET from './icon-set.js';
import { ICON_ALIASES, ICON_NAMES } from './icon-names.js';

const SVG = 'http://www.w3.org/2000/svg';
const KNOWN = new Set(ICON_NAMES);
const drawn = new WeakMap(); // document -> name -> icon element to copy

// Builds one line icon as an SVG element: a 24-unit view box with a 1.5 stroke
// that scales with the drawn size. The drawings are the program's own, so
// they are built as elements, never parsed from text.
export function icon(doc, name) {
  let icons = drawn.get(doc);
  if (!icons) drawn.set(doc, (icons = new Map()));
  if (!icons.has(name)) icons.set(name, build(doc, name));
  return icons.get(name).cloneNode(true);
}

function build(doc, name) {
  const parts = KNOWN.has(name) ? ICON_SET[ICON_ALIASES[name] ?? name] : undefined;
  if (!parts) throw new Error(`Unknown icon "${name}": add it to the app's icon list`);
  const svg = doc.createElementNS(SVG, 'svg');
  const attrs = {
    viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.5',
    'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
    class: 'icon', focusable: 'false',
  };
  for (const [key, value] of Object.entries(attrs)) svg.setAttribute(key, value);
  for (const [tag, partAttrs] of parts) {
    const part = doc.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(partAttrs)) part.setAttribute(key, value);
    svg.append(part);
  }
  return svg;
}

// Fills every element marked data-icon="name" in the markup with its icon.
export function drawIcons(doc, root = doc) {
  for (const slot of root.querySelectorAll('[data-icon]')) {
    slot.replaceChildren(icon(doc, slot.dataset.icon));
  }
}
