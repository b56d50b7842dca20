// Reads the historical local day numbers of the solar terms and new moons of
// the Chinese calendars from the npm package lunar-javascript (pinned 1.7.7,
// ShouXingUtil.calcQi and calcShuo) and prints them as JSON.
//
// Each table index e stands for one bin of a count variable:
//   solar terms: k = e - 53265, bin of JD + 7 - 2451259 of 365.2422 / 24 days;
//   new moons:   k = e - 33655, bin of JD + 14 - 2451551 of 29.5306 days.
// The day of an index is read twice, at the bin's midpoint and at the
// package's own instant of the term (qiHigh(k pi / 12)) or new moon
// (shuoHigh(2 pi k)); the two must agree.
//
// usage: node read_days.mjs PACKAGE_DIR > days.json
//   output: {"solar_term": [day of e = 0, 1, ...], "new_moon": [...]}
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'

const [dir] = process.argv.slice(2)
const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'))
if (pkg.name !== 'lunar-javascript' || pkg.version !== '1.7.7') {
  console.error(`${pkg.name} ${pkg.version} found; lunar-javascript 1.7.7 required`)
  process.exit(1)
}
const util = createRequire(import.meta.url)(path.join(dir, 'index.js')).ShouXingUtil

// The package counts days from J2000.0 = JD 2451545.
const J2000 = 2451545

function readKind(count, bias, epoch, lead, binDays, calc, instantOf) {
  const days = []
  for (let e = 0; e < count; e++) {
    const k = e - bias
    const middle = epoch - lead + (k + 0.5) * binDays
    const day = calc.call(util, middle - J2000) + J2000
    const instant = instantOf(k) + J2000
    if (Math.floor((instant + lead - epoch) / binDays) !== k) {
      console.error(`index ${e}: the package's instant ${instant} lies outside the index's bin`)
      process.exit(1)
    }
    const again = calc.call(util, instant - J2000) + J2000
    if (day !== again || !Number.isInteger(day)) {
      console.error(`index ${e}: day ${day} at the bin's middle, ${again} at the package's instant`)
      process.exit(1)
    }
    days.push(day)
  }
  return days
}

const solarTerm = readKind(52324, 53265, 2451259, 7, 365.2422 / 24, util.calcQi,
                           (k) => util.qiHigh(k * Math.PI / 12))
const newMoon = readKind(33161, 33655, 2451551, 14, 29.5306, util.calcShuo,
                         (k) => util.shuoHigh(k * 2 * Math.PI))
process.stdout.write(JSON.stringify({ solar_term: solarTerm, new_moon: newMoon }) + '\n')
