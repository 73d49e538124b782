import assert from 'node:assert/strict';
import { test } from 'node:test';
import { JSDOM } from 'jsdom';
import { ICON_NAMES } from '../src/icon-names.js';
import { drawIcons, icon } from '../src/icons.js';

test('every icon of the list draws as a 24-unit line drawing; any other name is refused', () => {
  const { document } = new JSDOM('<span data-icon="cloud"></span>').window;
  for (const name of ICON_NAMES) {
    const svg = icon(document, name);
    assert.equal(svg.getAttribute('viewBox'), '0 0 24 24', name);
    assert.equal(svg.getAttribute('stroke-width'), '1.5', name);
    assert.ok(svg.children.length > 0, name);
  }
  assert.throws(() => icon(document, 'x'), { message: 'Unknown icon "x": add it to the app\'s icon list' });
  drawIcons(document);
  assert.equal(document.querySelector('[data-icon="cloud"] svg').getAttribute('viewBox'), '0 0 24 24');
});
