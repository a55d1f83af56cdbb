// Records what the reference gb18030 decoder (Node's TextDecoder) makes of
// every two-byte sequence and every four-byte sequence, compactly: one FNV-1a
// hash per first byte, plus the decoded text of a few codes that other tables
// get wrong, so a failure names something readable.
//
//   node tests/quotes/record_gb18030_fixture.mjs > tests/fakes/fixtures/charset/gb18030_reference.json
//
// Two-byte: for each lead 0x81-0xFE, the UTF-8 of decoding [lead, trail] on
// its own for every trail 0x00-0xFF, each followed by a 0x0A byte.
// Four-byte: for each first byte 0x81-0xFE, the UTF-8 of decoding in one go
// every [first, 0x30-0x39, 0x81-0xFE, 0x30-0x39] in that order.
import process from 'node:process';

const decoder = new TextDecoder('gb18030');
const utf8 = new TextEncoder();

function fnv1a(chunks) {
  let h = 0xcbf29ce484222325n;
  for (const bytes of chunks) {
    for (const b of bytes) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 0x100000001b3n);
  }
  return h.toString(16).padStart(16, '0');
}

const hex2 = (b) => b.toString(16).toUpperCase().padStart(2, '0');
const twoByte = {};
const fourByte = {};
for (let first = 0x81; first <= 0xfe; ++first) {
  const chunks = [];
  for (let trail = 0; trail <= 0xff; ++trail) {
    chunks.push(utf8.encode(decoder.decode(Uint8Array.of(first, trail)) + '\n'));
  }
  twoByte[hex2(first)] = fnv1a(chunks);

  const seq = new Uint8Array(12600 * 4);
  let at = 0;
  for (let b2 = 0x30; b2 <= 0x39; ++b2) {
    for (let b3 = 0x81; b3 <= 0xfe; ++b3) {
      for (let b4 = 0x30; b4 <= 0x39; ++b4) seq.set([first, b2, b3, b4], (at++) * 4);
    }
  }
  fourByte[hex2(first)] = fnv1a([utf8.encode(decoder.decode(seq))]);
}

const samples = {};
for (const code of ['A3A0', 'FE51', 'FE52', 'FE53', 'FE6C', 'FE76', 'FE91', 'A6D9', 'A8BC', '82359037', '82359134',
                    '84318236', '84318335', '8135F437', '84308534', '90308130', 'E3329A35']) {
  const bytes = Uint8Array.from(code.match(/../g).map((h) => parseInt(h, 16)));
  samples[code] = [...decoder.decode(bytes)].map((c) => 'U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')).join(' ');
}

process.stdout.write(JSON.stringify({decoder: `Node ${process.version} TextDecoder('gb18030')`, samples, twoByte, fourByte}, null, 1) + '\n');
