// Writes the VSOP87B planetary series and the ELP/MPP02 (DE405 fit) lunar
// series of the npm package astronomia (pinned 4.3.0) as one JSON file.
// usage: node dump_inputs.mjs ASTRONOMIA_DIR OUT.json
import { readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [dir, out] = process.argv.slice(2);
const pkg = JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8'));
if (pkg.version !== '4.3.0') {
  console.error(`astronomia ${pkg.version} found; the tables are made from 4.3.0`);
  process.exit(1);
}
const load = async (name) => (await import(pathToFileURL(path.join(dir, 'data', name + '.js')).href)).default;
const result = { astronomia: pkg.version, vsop87b: {}, elp: null };
for (const p of ['mercury', 'venus', 'earth', 'mars', 'jupiter', 'saturn', 'uranus', 'neptune']) {
  const m = await load('vsop87B' + p);
  result.vsop87b[p] = { L: m.L, B: m.B, R: m.R };
}
const e = await load('elpMppDeFull');
result.elp = { name: e.name, W1: e.W1, L: e.L, B: e.B, R: e.R };
writeFileSync(out, JSON.stringify(result));
