// Times the list drawing in jsdom: a 200-computer list drawn from its data,
// and a refresh in which one row changed. jsdom does no layout or paint, so
// these are the page's own costs (building and replacing elements), not the
// web engine's.
//
//   node bench/list-draw.mjs [rounds]
import { performance } from 'node:perf_hooks';
import { computer, MemoryStorage, openPage } from '../tests/harness.js';

const rounds = Number(process.argv[2] ?? 300);
const COUNT = 200;

function rows(changed = -1) {
  return Array.from({ length: COUNT }, (_, i) => {
    const ip = `100.64.${i >> 8}.${i & 255}`;
    const asleep = i % 3 === 1;
    const row = computer({
      name: `computer-${String(i).padStart(3, '0')}`, ip, os: ['macOS', 'windows', 'linux', 'iOS'][i % 4],
      runsHost: !asleep, asleep, canWake: asleep, online: !asleep,
      status: asleep ? `Asleep · ${ip}` : `Ready · ${ip}`, fileVault: i % 5 === 0,
    });
    if (i === changed) return { ...row, status: `At the login window · ${ip}`, atLoginWindow: true };
    return row;
  });
}

function percentile(samples, p) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const view = await openPage({ storage: new MemoryStorage({ connection: 'tailscale' }) });
const list = view.page.list;
const full = [];
const oneRow = [];
for (let round = 0; round < rounds; round++) {
  list.clear();
  const first = { computers: rows(), error: null };
  let start = performance.now();
  list.draw('tailscale', first, false);
  full.push(performance.now() - start);

  const next = { computers: rows(round % COUNT), error: null };
  start = performance.now();
  list.draw('tailscale', next, false);
  oneRow.push(performance.now() - start);
}
if (view.$('computers').children.length !== COUNT) throw new Error('the list was not drawn');
view.close();

const line = (name, samples) => console.log(
  `${name}: p50 ${percentile(samples, 50).toFixed(2)} ms, p95 ${percentile(samples, 95).toFixed(2)} ms (${samples.length} rounds)`);
line(`draw ${COUNT} computers`, full);
line('refresh, one row changed', oneRow);
