// Samples the E5 theory of the Galilean satellites from the npm package
// astronomia (pinned 4.3.0, module jupitermoons) and writes the jovicentric
// positions in the mean ecliptic and equinox of date, in Jupiter radii.
//
// The package only returns the view from an observer, rotated so that
// Jupiter's pole points up, with light-time and perspective corrections on
// the two sky coordinates. Its coordinate along the line of sight is the
// plain rotated position, so three calls with a stand-in observer on the
// ecliptic x, y and z axes give the three ecliptic coordinates. The stand-in
// places Jupiter 1e-9 au from the observer: the light time is then 6e-12 day.
//
// usage: node e5_sample.mjs ASTRONOMIA_DIR TIMES_FILE OUT_FILE
//   TIMES_FILE: little-endian float64 JD (TDB) values
//   OUT_FILE:   little-endian float64, per time 4 moons x (x, y, z)
import fs from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

const [dir, timesFile, outFile] = process.argv.slice(2)
const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'))
if (pkg.version !== '4.3.0') {
  console.error(`astronomia ${pkg.version} found; 4.3.0 required`)
  process.exit(1)
}
const moons = await import(pathToFileURL(path.join(dir, 'src', 'jupitermoons.js')).href)

const observerAtSun = { position: () => ({ lon: 0, lat: 0, range: 0 }) }
const jupiterToward = (lon, lat) => ({ position: () => ({ lon, lat, range: 1e-9 }) })
// Line of sight along ecliptic +x, +y and +z.
const views = [jupiterToward(0, 0), jupiterToward(Math.PI / 2, 0), jupiterToward(0, Math.PI / 2)]

const buf = fs.readFileSync(timesFile)
const times = new Float64Array(buf.buffer, buf.byteOffset, buf.byteLength / 8)
const out = new Float64Array(times.length * 12)
for (let i = 0; i < times.length; i++) {
  for (let axis = 0; axis < 3; axis++) {
    const pos = moons.e5(times[i], observerAtSun, views[axis])
    for (let m = 0; m < 4; m++) out[i * 12 + m * 3 + axis] = pos[m].z
  }
}
fs.writeFileSync(outFile, Buffer.from(out.buffer))
