// Builds the page's served tree: index.html, one script module and one style
// sheet under /assets/, the Inter variable font's subsets, the two sign-in
// provider logos and /icon.png. Everything comes from this folder and its
// installed packages; nothing is fetched.
//
//   node tools/build.mjs OUT_DIR
import { mkdir, readFile, rm, writeFile, copyFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { ICON_ALIASES, ICON_NAMES } from '../src/icon-names.js';
import { drawAppIcon } from './app-icon.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const require = createRequire(import.meta.url);
const out = process.argv[2];
if (!out) {
  console.error('usage: node tools/build.mjs OUT_DIR');
  process.exit(2);
}

const pkg = (name) => dirname(require.resolve(`${name}/package.json`));
const interDir = pkg('@fontsource-variable/inter');
const lucideDir = pkg('lucide-static');
const logosDir = pkg('@iconify-json/logos');

await rm(out, { recursive: true, force: true });
await mkdir(join(out, 'assets'), { recursive: true });

// The icon package holds some two thousand drawings; the page ships only its own.
const allIcons = JSON.parse(await readFile(join(lucideDir, 'icon-nodes.json'), 'utf8'));
const iconSubset = {};
for (const name of ICON_NAMES) {
  const key = ICON_ALIASES[name] ?? name;
  if (!allIcons[key]) throw new Error(`the icon package has no "${key}"`);
  iconSubset[key] = allIcons[key];
}
const onlyOurIcons = {
  name: 'only-our-icons',
  setup(build) {
    build.onLoad({ filter: /[\\/]icon-set\.js$/ }, () => ({
      contents: `export default ${JSON.stringify(iconSubset)};`,
      loader: 'js',
    }));
  },
};
await esbuild.build({
  entryPoints: [join(root, 'src/main.js')],
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  outfile: join(out, 'assets/app.js'),
  plugins: [onlyOurIcons],
  logLevel: 'warning',
});

// The font's own rules give each subset's character range; only the file
// addresses change to where the page serves them.
const fontCss = await readFile(join(interDir, 'wght.css'), 'utf8');
const fonts = [...fontCss.matchAll(/url\(\.\/files\/([a-z-]+\.woff2)\)/g)].map((m) => m[1]);
if (fonts.length !== 7) throw new Error(`expected the seven Inter subsets, found ${fonts.length}`);
for (const file of fonts) await copyFile(join(interDir, 'files', file), join(out, 'assets', file));
const pageCss = await readFile(join(root, 'src/style.css'), 'utf8');
await writeFile(join(out, 'assets/app.css'),
  fontCss.replaceAll('url(./files/', 'url(/assets/') + '\n' + pageCss);

const logos = JSON.parse(await readFile(join(logosDir, 'icons.json'), 'utf8'));
for (const [file, name] of [['google.svg', 'google-icon'], ['microsoft.svg', 'microsoft-icon']]) {
  const logo = logos.icons[name];
  const width = logo.width ?? logos.width;
  const height = logo.height ?? logos.height;
  await writeFile(join(out, 'assets', file),
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">${logo.body}</svg>\n`);
}

await copyFile(join(root, 'src/index.html'), join(out, 'index.html'));
await writeFile(join(out, 'icon.png'), drawAppIcon(256));
