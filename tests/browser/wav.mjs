// Real audio files for the browser tests, written here.
import { writeFileSync } from "node:fs";

/// A 16-bit mono WAV of a quiet tone with RIFF INFO tags (INAM title, IART artist, IPRD album).
export function writeWav(file, seconds, tags) {
  const rate = 8000, samples = Math.round(seconds * rate);
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; ++i) pcm.writeInt16LE(Math.round(1200 * Math.sin(2 * Math.PI * 440 * i / rate)), i * 2);
  const fields = Object.entries(tags).map(([id, text]) => {
    const value = Buffer.from(text + "\0", "utf8");
    const padded = Buffer.concat([value, Buffer.alloc(value.length % 2)]);
    const head = Buffer.alloc(8);
    head.write(id, 0, "ascii");
    head.writeUInt32LE(value.length, 4);
    return Buffer.concat([head, padded]);
  });
  const info = Buffer.concat([Buffer.from("INFO"), ...fields]);
  const chunk = (id, body) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, "ascii");
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body, Buffer.alloc(body.length % 2)]);
  };
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0); fmt.writeUInt16LE(1, 2); fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate * 2, 8); fmt.writeUInt16LE(2, 12); fmt.writeUInt16LE(16, 14);
  const body = Buffer.concat([Buffer.from("WAVE"), chunk("fmt ", fmt), chunk("data", pcm), chunk("LIST", info)]);
  writeFileSync(file, chunk("RIFF", body));
}
