// SPDX-License-Identifier: GPL-3.0-or-later
// What SignalK's own NMEA 0183 parser (@signalk/nmea0183-signalk, the one
// the server runs) reads from sentences: the independent judge of the
// translation tests.
//
//   node signalk_paths.js PARSER_DIR < lines
//
// Each input line is CASE<TAB>CHANNEL<TAB>SENTENCE. The parser keeps state
// between lines (50 with 51 makes a position, 54 with 56 a date and time),
// so each case and channel has a parser of its own. For every value of
// every delta it prints CASE<TAB>CHANNEL<TAB>PATH<TAB>VALUE: a number as it
// is, a position as PATH.latitude and PATH.longitude, a string in double
// quotes. A sentence the parser throws on prints CASE<TAB>CHANNEL<TAB>!error
// with the message.
'use strict'

const Parser = require(process.argv[2])
const readline = require('readline')

const parsers = new Map()
const out = []

function print (id, channel, path, value) {
  if (value === null || value === undefined) return
  if (typeof value === 'number') {
    out.push(`${id}\t${channel}\t${path}\t${value}`)
  } else if (typeof value === 'string') {
    out.push(`${id}\t${channel}\t${path}\t"${value}"`)
  } else if (typeof value === 'object') {
    for (const key of Object.keys(value)) print(id, channel, `${path}.${key}`, value[key])
  }
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [id, channel, sentence] = line.split('\t')
  const key = `${id}\t${channel}`
  if (!parsers.has(key)) parsers.set(key, new Parser())
  try {
    const delta = parsers.get(key).parse(sentence)
    if (!delta) return
    for (const update of delta.updates || []) {
      for (const value of update.values || []) print(id, channel, value.path, value.value)
    }
  } catch (error) {
    out.push(`${id}\t${channel}\t!error\t${String(error.message).replace(/\s+/g, ' ')}`)
  }
}).on('close', () => {
  process.stdout.write(out.join('\n') + '\n')
})
