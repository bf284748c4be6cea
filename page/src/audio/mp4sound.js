// Takes the sound track out of an MP4 or QuickTime file without reading the file
// whole: the box headers, the movie box and the sound's own chunks are read, and a
// small MP4 is built that holds only that track. Files too large to read in one
// piece keep their sound this way.

const MAX_MOOV = 256 * 2 ** 20;
const MAX_TOP_BOXES = 4096; // a movie has a handful; anything else is not worth walking
const CONTAINERS = new Set(['moov', 'trak', 'mdia', 'minf', 'stbl']);
// Top-level boxes a movie file may start with.
const FIRST = new Set(['ftyp', 'moov', 'mdat', 'free', 'skip', 'wide', 'pnot', 'uuid']);

const u32 = (b, o) => ((b[o] << 24) >>> 0) + (b[o + 1] << 16) + (b[o + 2] << 8) + b[o + 3];
const u64 = (b, o) => u32(b, o) * 2 ** 32 + u32(b, o + 4);
const fourcc = (b, o) => String.fromCharCode(b[o], b[o + 1], b[o + 2], b[o + 3]);

/** A box header at o of b (end = the end of what holds it): {type, start, body, end} or null. */
function boxAt(b, o, end) {
  if (o + 8 > end) return null;
  let len = u32(b, o);
  let body = o + 8;
  if (len === 1) {
    if (o + 16 > end) return null;
    len = u64(b, o + 8);
    body = o + 16;
  } else if (len === 0) {
    len = end - o;
  }
  if (len < body - o || o + len > end) return null;
  return { type: fourcc(b, o + 4), start: o, body, end: o + len };
}

/** The child boxes of b[start, end); null when they do not tile it exactly. */
function children(b, start, end) {
  const out = [];
  for (let o = start; o < end;) {
    const x = boxAt(b, o, end);
    if (!x) return null;
    out.push(x);
    o = x.end;
  }
  return out;
}

/** Top-level boxes of the file (headers only), read piece by piece. */
async function topLevel(read, size) {
  const out = [];
  for (let o = 0; o < size;) {
    if (out.length === MAX_TOP_BOXES) return null;
    const h = await read(o, Math.min(o + 16, size));
    const x = boxAt(h, 0, size - o);
    if (!x) return null;
    out.push({ type: x.type, start: o, body: o + x.body, end: o + (x.end - x.start) });
    o += x.end - x.start;
  }
  return out;
}

const child = (b, box, type) => (children(b, box.body, box.end) || []).find((c) => c.type === type);

/** Chunk offsets of a sample table (stco or co64), or null. */
function chunkOffsets(b, stbl) {
  const box = stbl && (child(b, stbl, 'stco') || child(b, stbl, 'co64'));
  if (!box) return null;
  const w = box.type === 'co64' ? 8 : 4;
  const n = u32(b, box.body + 4);
  if (box.body + 8 + n * w > box.end) return null;
  return Array.from({ length: n }, (_, i) => (w === 8 ? u64 : u32)(b, box.body + 8 + i * w));
}

/** Sample table of the track: chunk offsets and byte sizes, or null when it cannot be read. */
function chunks(b, stbl, boundsOf) {
  const stsc = child(b, stbl, 'stsc'), stsz = child(b, stbl, 'stsz');
  const offsets = chunkOffsets(b, stbl);
  if (!stsc || !stsz || !offsets) return null;
  const n = offsets.length;
  const runs = u32(b, stsc.body + 4);
  if (stsc.body + 8 + runs * 12 > stsc.end) return null;
  const uniform = u32(b, stsz.body + 4), count = u32(b, stsz.body + 8);
  if (!uniform && stsz.body + 12 + count * 4 > stsz.end) return null;
  const sizes = [];
  let sample = 0;
  for (let r = 0; r < runs; r++) {
    const e = stsc.body + 8 + r * 12;
    const first = u32(b, e) - 1, per = u32(b, e + 4);
    const last = r + 1 < runs ? u32(b, e + 12) - 1 : n;
    for (let c = first; c < Math.min(last, n); c++) {
      let bytes = 0;
      if (uniform) bytes = uniform * per;
      else for (let k = 0; k < per && sample + k < count; k++) bytes += u32(b, stsz.body + 12 + (sample + k) * 4);
      sizes[c] = bytes;
      sample += per;
    }
  }
  const list = offsets.map((start, i) => ({ start, len: sizes[i] ?? 0 }));
  // Uncompressed QuickTime sound counts one byte per sample frame: its chunks then
  // reach to the next chunk of any track, or to the end of their media data.
  if (uniform === 1) {
    for (const c of list) c.len = boundsOf(c.start) - c.start;
  }
  return list.some((c) => c.len <= 0) ? null : list;
}

const ascii = (t) => Uint8Array.from(t, (ch) => ch.charCodeAt(0));

/** Serializes a box from its type and body parts (Uint8Arrays). */
function box(type, parts) {
  const len = 8 + parts.reduce((a, p) => a + p.length, 0);
  const out = new Uint8Array(len);
  new DataView(out.buffer).setUint32(0, len);
  out.set(ascii(type), 4);
  let o = 8;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
}

/** Rebuilds a container along the path to stbl, replacing its chunk offsets with co64. */
function rebuild(b, node, co64, keep) {
  const parts = [];
  for (const c of children(b, node.body, node.end) || []) {
    if (!keep(node.type, c)) continue;
    if (c.type === 'stco' || c.type === 'co64') parts.push(co64);
    else if (CONTAINERS.has(c.type)) parts.push(rebuild(b, c, co64, keep));
    else parts.push(b.subarray(c.start, c.end));
  }
  return box(node.type, parts);
}

/**
 * What the track's edit list presents: { seconds } of its non-empty edits and the
 * { delay } in seconds of the empty edits before the first of them; null without one.
 */
function editedSeconds(b, trak, movieScale) {
  const edts = child(b, trak, 'edts');
  const elst = edts && child(b, edts, 'elst');
  if (!elst || !movieScale || elst.body + 8 > elst.end) return null;
  const v1 = b[elst.body] === 1;
  const n = u32(b, elst.body + 4), w = v1 ? 20 : 12;
  if (elst.body + 8 + n * w > elst.end) return null;
  let dur = 0;
  let delay = 0;
  for (let i = 0; i < n; i++) {
    const e = elst.body + 8 + i * w;
    const empty = v1 ? u32(b, e + 8) === 0xffffffff && u32(b, e + 12) === 0xffffffff : u32(b, e + 4) === 0xffffffff;
    const len = v1 ? u64(b, e) : u32(b, e);
    if (!empty) dur += len;
    else if (!dur) delay += len;
  }
  return { seconds: dur / movieScale, delay: delay / movieScale };
}

/**
 * Finds the first sound track of a movie file: null when the movie has none,
 * undefined when the file cannot be taken apart this way; else the parsed movie box
 * with the track, its media's length in seconds and the length its edit list presents.
 */
async function findSound(read, size) {
  const top = await topLevel(read, size);
  if (!top || !top.length || !FIRST.has(top[0].type) || top.some((x) => x.type === 'moof')) return undefined;
  const moovBox = top.find((x) => x.type === 'moov');
  if (!moovBox || moovBox.end - moovBox.start > MAX_MOOV) return undefined;
  const b = await read(moovBox.start, moovBox.end);
  const moov = boxAt(b, 0, b.length);
  const kids = moov && children(b, moov.body, moov.end);
  if (!kids) return undefined;
  const traks = kids.filter((c) => c.type === 'trak');
  const path = (t) => {
    const mdia = child(b, t, 'mdia');
    const minf = mdia && child(b, mdia, 'minf');
    return { mdia, hdlr: mdia && child(b, mdia, 'hdlr'), mdhd: mdia && child(b, mdia, 'mdhd'), stbl: minf && child(b, minf, 'stbl') };
  };
  const trak = traks.find((t) => {
    const p = path(t);
    return p.hdlr && p.hdlr.body + 12 <= p.hdlr.end && fourcc(b, p.hdlr.body + 8) === 'soun';
  });
  if (!trak) return null;
  const { mdhd, stbl } = path(trak);
  if (!mdhd || !stbl) return undefined;
  const v1 = b[mdhd.body] === 1;
  const scale = u32(b, mdhd.body + (v1 ? 20 : 12));
  const dur = v1 ? u64(b, mdhd.body + 24) : u32(b, mdhd.body + 16);
  const mvhd = child(b, moov, 'mvhd');
  const movieScale = mvhd ? u32(b, mvhd.body + (b[mvhd.body] === 1 ? 20 : 12)) : 0;
  const seconds = scale ? dur / scale : 0;
  const edited = editedSeconds(b, trak, movieScale);
  return { top, b, moov, traks, trak, path, stbl, seconds, presented: edited?.seconds ?? seconds, delay: edited?.delay ?? 0 };
}

/**
 * The first sound track of a movie file read through read(start, end): { seconds,
 * delay } (its presented length, and how late its edit list starts it, both in
 * seconds), null for a movie without one, undefined when the file is no movie that
 * can be taken apart this way.
 */
export async function soundTrackInfo(read, size) {
  const x = await findSound(read, size);
  return x && { seconds: x.presented, delay: x.delay };
}

/**
 * Reads the sound track of an MP4 or QuickTime file through read(start, end) →
 * Promise<Uint8Array>, size its length in bytes. Resolves with
 *   { bytes, seconds }: a small MP4 holding only the first sound track, and its length;
 *   null: the file is a movie without a sound track;
 *   undefined: not a movie file that can be taken apart this way (another container,
 *   a fragmented movie, a damaged table).
 */
export async function soundTrackMp4(read, size) {
  const found = await findSound(read, size);
  if (!found) return found;
  const { top, b, moov, traks, trak, path, stbl, seconds } = found;

  // Where a chunk can end at the latest: the next chunk of any track, or its media data's end.
  const starts = traks.flatMap((t) => chunkOffsets(b, path(t).stbl) || []).sort((x, y) => x - y);
  const mdats = top.filter((x) => x.type === 'mdat');
  const boundsOf = (at) => {
    const m = mdats.find((x) => at >= x.body && at < x.end);
    let lo = 0, hi = starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] <= at) lo = mid + 1;
      else hi = mid;
    }
    return Math.min(lo < starts.length ? starts[lo] : Infinity, m ? m.end : size);
  };
  const list = chunks(b, stbl, boundsOf);
  // Chunks lie inside the file and never overlap, so together they are smaller than it.
  if (!list || list.some((c) => c.start + c.len > size) || list.reduce((a, c) => a + c.len, 0) > size) return undefined;

  // The new file: ftyp, a movie box with only this track, then its chunks in order.
  const ftypBox = top.find((x) => x.type === 'ftyp');
  const ftyp = ftypBox && ftypBox.end - ftypBox.start <= 4096
    ? await read(ftypBox.start, ftypBox.end)
    : box('ftyp', [ascii('isom'), new Uint8Array(4), ascii('isommp41')]);
  const keep = (parent, c) => (parent === 'moov' ? c.type === 'mvhd' || c.start === trak.start : parent !== 'trak' || c.type !== 'tref');
  const total = list.reduce((a, c) => a + c.len, 0);
  const mdatHead = total + 8 > 0xffffffff ? 16 : 8;
  const offsets = new DataView(new ArrayBuffer(8 + list.length * 8));
  offsets.setUint32(4, list.length);
  const co64 = () => box('co64', [new Uint8Array(offsets.buffer)]);
  // The movie box's size does not depend on the offsets: lay out once, then fill them in.
  let at = ftyp.length + rebuild(b, moov, co64(), keep).length + mdatHead;
  list.forEach((c, i) => {
    offsets.setBigUint64(8 + i * 8, BigInt(at));
    at += c.len;
  });
  const newMoov = rebuild(b, moov, co64(), keep);
  const out = new Uint8Array(at);
  out.set(ftyp, 0);
  out.set(newMoov, ftyp.length);
  let o = ftyp.length + newMoov.length;
  const head = new DataView(out.buffer, o, mdatHead);
  if (mdatHead === 16) {
    head.setUint32(0, 1);
    head.setBigUint64(8, BigInt(total + 16));
  } else {
    head.setUint32(0, total + 8);
  }
  out.set(ascii('mdat'), o + 4);
  o += mdatHead;
  // Chunks that follow one another in the file are read together, up to 16 MiB at a
  // time; several reads are under way at once, since each costs a round trip.
  const reads = [];
  for (let i = 0; i < list.length;) {
    let j = i + 1, end = list[i].start + list[i].len;
    while (j < list.length && list[j].start === end && end - list[i].start < 2 ** 24) end += list[j++].len;
    reads.push({ start: list[i].start, end, at: o });
    o += end - list[i].start;
    i = j;
  }
  let next = 0;
  const worker = async () => {
    while (next < reads.length) {
      const r = reads[next++];
      out.set(await read(r.start, r.end), r.at);
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  return { bytes: out, seconds };
}
