// The yEnc side of bench/compare: npm's yencode as encoder of the inputs and as the peer decoder.
//   node compare-yenc.js encode FILE NAME OUT            one post
//   node compare-yenc.js encode FILE NAME PREFIX BYTES   a post split into parts of BYTES, PREFIX.001.yenc ...
//   node compare-yenc.js decode DIR POST...              the decoded file into DIR
// yencode is found through NODE_PATH.
'use strict';
const fs = require('fs');
const path = require('path');
const y = require('yencode');

function encode(file, name, out, partBytes) {
    const data = fs.readFileSync(file);
    if (!partBytes) {
        fs.writeFileSync(out, y.post(name, data));
        return;
    }
    const parts = Math.ceil(data.length / partBytes);
    const encoder = y.multi_post(name, data.length, parts);
    const width = Math.max(3, String(parts).length);
    for (let i = 0; i < parts; ++i) {
        const chunk = data.subarray(i * partBytes, Math.min(data.length, (i + 1) * partBytes));
        fs.writeFileSync(`${out}.${String(i + 1).padStart(width, '0')}.yenc`, encoder.encode(chunk));
    }
}

// Checks the CRC of each part, as a newsreader would, and writes each part at its place.
function decode(dir, posts) {
    const files = new Map();
    for (const post of posts) {
        const result = y.from_post(fs.readFileSync(post));
        if (result instanceof Error)
            throw new Error(`${post}: ${result.code}`);
        const stored = result.props.end.pcrc32 || result.props.end.crc32;
        if (stored && parseInt(stored, 16) !== result.crc32.readUInt32BE(0))
            throw new Error(`${post}: CRC mismatch`);
        const name = path.basename(result.props.begin.name);
        if (!files.has(name))
            files.set(name, fs.openSync(path.join(dir, name), 'w'));
        const offset = result.props.part ? Number(result.props.part.begin) - 1 : 0;
        fs.writeSync(files.get(name), result.data, 0, result.data.length, offset);
    }
    for (const fd of files.values())
        fs.closeSync(fd);
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'encode')
    encode(args[0], args[1], args[2], Number(args[3] || 0));
else if (mode === 'decode')
    decode(args[0], args.slice(1));
else {
    console.error('usage: compare-yenc.js encode FILE NAME OUT [PART_BYTES] | decode DIR POST...');
    process.exit(2);
}
