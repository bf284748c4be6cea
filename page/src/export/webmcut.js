// Walks a WebM recording's element tree (as far as its bytes go) to find its
// tracks and the time of every block, and cuts a recording at a time. The
// recorder writes a live stream: the segment and its clusters of unknown size.

const SEGMENT = 0x18538067, INFO = 0x1549a966, SCALE = 0x2ad7b1, TRACKS = 0x1654ae6b;
const ENTRY = 0xae, NUMBER = 0xd7, TYPE = 0x83, CODEC = 0x86;
const CLUSTER = 0x1f43b675, TIMECODE = 0xe7, SIMPLE = 0xa3, GROUP = 0xa0, BLOCK = 0xa1;
// Elements that may follow a cluster at the segment's level: an unknown-size cluster ends there.
const TOP = new Set([CLUSTER, 0x114d9b74, INFO, TRACKS, 0x1c53bb6b, 0x1941a469, 0x1043a770, 0x1254c367, 0x1a45dfa3, SEGMENT]);

/** A variable-length number at o: { len, val } (val = -1 when all its bits are set), or null past the end. */
function vint(u, o, keepMarker) {
  if (o >= u.length) return null;
  const b = u[o];
  let len = 1;
  while (len <= 8 && !(b & (0x80 >> (len - 1)))) len++;
  if (len > 8) throw new Error('WebM: kaputte Elementlänge');
  if (o + len > u.length) return null;
  let val = keepMarker ? b : b & (0xff >> len), ones = (b & (0xff >> len)) === 0xff >> len;
  for (let k = 1; k < len; k++) {
    val = val * 256 + u[o + k];
    if (u[o + k] !== 0xff) ones = false;
  }
  return { len, val: !keepMarker && ones ? -1 : val };
}

/** The element header at o: { id, size (-1 unknown), data (offset of its content), sizeAt, sizeLen }, or null past the end. */
function head(u, o) {
  const id = vint(u, o, true);
  if (!id) return null;
  const sz = vint(u, o + id.len, false);
  if (!sz) return null;
  return { id: id.val, size: sz.val, data: o + id.len + sz.len, sizeAt: o + id.len, sizeLen: sz.len };
}

function uint(u, o, n) {
  let v = 0;
  for (let k = 0; k < n; k++) v = v * 256 + u[o + k];
  return v;
}

/** A block's track number and signed relative timecode from its content at o. */
function blockHead(u, o, end) {
  const tn = vint(u, o, false);
  if (!tn || o + tn.len + 2 > end) return null;
  const rel = (u[o + tn.len] << 8) | u[o + tn.len + 1];
  return { track: tn.val, rel: rel >= 0x8000 ? rel - 0x10000 : rel, relAt: o + tn.len, dataEnd: end };
}

/**
 * Scans the complete part of a WebM's bytes. Gives { tracks: Map(number → 'video' | 'audio'),
 * codecs: Map(number → codec id), blocks: [{ track, ticks, t (seconds), secs (of an Opus packet), bytes (of its frame), relAt, off, end, simple
 * (a simple block's content offset, else -1) }] in file order, clusters: [{ off, end }],
 * scale (ns per tick), segSizeAt, segSizeLen, firstCluster (offset or -1) }. A block cut off by
 * the bytes' end is left out.
 */
export function scanWebm(u) {
  const out = { tracks: new Map(), codecs: new Map(), blocks: [], clusters: [], scale: 1e6, segSizeAt: -1, segSizeLen: 0, firstCluster: -1 };
  let o = 0;
  const ebml = head(u, 0);
  if (!ebml || ebml.id !== 0x1a45dfa3) return out;
  o = ebml.data + ebml.size;
  const seg = head(u, o);
  if (!seg || seg.id !== SEGMENT) return out;
  out.segSizeAt = seg.sizeAt;
  out.segSizeLen = seg.sizeLen;
  const segEnd = seg.size < 0 ? u.length : Math.min(u.length, seg.data + seg.size);
  o = seg.data;
  while (o < segEnd) {
    const h = head(u, o);
    if (!h) break;
    if (h.id === CLUSTER) {
      const c = { off: o, end: -1 };
      const cEnd = h.size < 0 ? segEnd : h.data + h.size;
      if (out.firstCluster < 0) out.firstCluster = o;
      out.clusters.push(c);
      let tc = 0, p = h.data, cut = false;
      while (p < cEnd) {
        const b = head(u, p);
        if (b && h.size < 0 && TOP.has(b.id)) break;
        const end = b ? b.data + b.size : Infinity;
        if (!b || b.size < 0 || end > u.length) { cut = true; break; }
        if (b.id === TIMECODE) tc = uint(u, b.data, b.size);
        else if (b.id === SIMPLE || b.id === GROUP) {
          let bh = null;
          if (b.id === SIMPLE) bh = blockHead(u, b.data, end);
          else {
            for (let q = b.data; q < end;) {
              const g = head(u, q);
              if (!g || g.size < 0) break;
              if (g.id === BLOCK) { bh = blockHead(u, g.data, g.data + g.size); break; }
              q = g.data + g.size;
            }
          }
          if (bh) out.blocks.push({ secs: out.codecs.get(bh.track) === 'A_OPUS' ? opusSecs(u, bh.relAt + 3, bh.dataEnd) : 0, bytes: bh.dataEnd - bh.relAt - 3, track: bh.track, ticks: tc + bh.rel, t: ((tc + bh.rel) * out.scale) / 1e9, relAt: bh.relAt, off: p, end, simple: b.id === SIMPLE ? b.data : -1 });
        }
        p = end;
      }
      c.end = p;
      if (cut) break;
      o = p;
      continue;
    }
    if (h.size < 0 || h.data + h.size > u.length) break;
    if (h.id === INFO) {
      for (let q = h.data; q < h.data + h.size;) {
        const g = head(u, q);
        if (!g || g.size < 0) break;
        if (g.id === SCALE) out.scale = uint(u, g.data, g.size);
        q = g.data + g.size;
      }
    } else if (h.id === TRACKS) {
      for (let q = h.data; q < h.data + h.size;) {
        const e = head(u, q);
        if (!e || e.size < 0) break;
        if (e.id === ENTRY) {
          let num = 0, type = 0, codec = '';
          for (let r = e.data; r < e.data + e.size;) {
            const g = head(u, r);
            if (!g || g.size < 0) break;
            if (g.id === NUMBER) num = uint(u, g.data, g.size);
            else if (g.id === TYPE) type = uint(u, g.data, g.size);
            else if (g.id === CODEC) codec = String.fromCharCode(...u.subarray(g.data, g.data + g.size));
            r = g.data + g.size;
          }
          if (type === 1 || type === 2) out.tracks.set(num, type === 1 ? 'video' : 'audio');
          out.codecs.set(num, codec);
        }
        q = e.data + e.size;
      }
    }
    o = h.data + h.size;
  }
  return out;
}

/** The latest block time of a track kind ('video' | 'audio') in a scan, or -Infinity. */
export function lastTime(scan, kind) {
  let t = -Infinity;
  for (const b of scan.blocks) if (scan.tracks.get(b.track) === kind && b.t > t) t = b.t;
  return t;
}

/** The earliest block time of a track kind in a scan, or Infinity. */
export function firstTime(scan, kind) {
  let t = Infinity;
  for (const b of scan.blocks) if (scan.tracks.get(b.track) === kind && b.t < t) t = b.t;
  return t;
}

/** Seconds of sound in an Opus packet, from its first byte; 0 when unknown. */
export function opusSecs(u, o, end) {
  if (o >= end) return 0;
  const toc = u[o], cfg = toc >> 3, c = toc & 3;
  const frame = cfg < 12 ? [10, 20, 40, 60][cfg & 3] : cfg < 16 ? [10, 20][cfg & 1] : [2.5, 5, 10, 20][cfg & 3];
  const n = c === 0 ? 1 : c < 3 ? 2 : o + 1 < end ? u[o + 1] & 0x3f : 0;
  return (frame * n) / 1000;
}

/** An element: id bytes, an 8-byte size, the content. */
function element(id, content) {
  const e = new Uint8Array(id.length + 8 + content.length);
  e.set(id);
  e[id.length] = 0x01;
  for (let k = 7, v = content.length; k >= 1; k--, v = Math.floor(v / 256)) e[id.length + k] = v % 256;
  e.set(content, id.length + 8);
  return e;
}

function num8(v) {
  const b = new Uint8Array(8);
  let x = BigInt.asUintN(64, BigInt(v));
  for (let k = 7; k >= 0; k--, x >>= 8n) b[k] = Number(x & 0xffn);
  return b;
}

/**
 * A simple block of sound that runs past the cut as a block group: the block, its
 * duration up to the cut, and the rest of its sound marked to be discarded.
 */
function cutSound(blk, simple, ticks, scale) {
  const content = blk.slice(simple);
  const tn = vint(content, 0, false);
  // a Block's flags hold only the lacing and invisible bits
  content[tn.len + 2] &= 0x0e;
  const discard = element([0x75, 0xa2], num8(Math.round((blk.secs - (ticks * scale) / 1e9) * 1e9)));
  const parts = [element([BLOCK], content), element([0x9b], num8(ticks)), discard];
  const all = new Uint8Array(parts.reduce((a, p) => a + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return element([GROUP], all);
}

// Seconds: how much better on average an offset of the pictures must fit to beat an earlier one.
const FIT_SLACK = 0.004;
// Seconds of leeway around the recorder's start on the clock.
const START_SLACK = 0.05;

/**
 * The clock's time (seconds) of a recording's time 0, from its pictures `vt` (the
 * times of its pictures after the first) and the clock times `drawn` of the pictures
 * drawn while the clip played. A drawn picture does not always reach the recording
 * (on a busy machine the recorder drops some), so the second picture is not taken
 * for the first one drawn: the pictures are laid on the drawing times at the offset
 * where they fit best, the earliest of equally good ones (at a steady drawing rate
 * every offset by a whole number of frames fits). The recording begins between the
 * clock times `from` and `to` (its start asked for and reported); offsets outside
 * are tried only when none lies inside.
 */
export function recordZero(vt, drawn, from = -Infinity, to = Infinity) {
  const n = Math.min(vt.length, 40);
  if (!n || !drawn.length) return null;
  const offs = drawn.slice(0, 12).map((a) => a - vt[0]);
  const inside = offs.filter((z) => z >= from - START_SLACK && z <= to + START_SLACK);
  let best = null;
  for (const z of inside.length ? inside : offs) {
    let miss = 0;
    for (let k = 0; k < n; k++) {
      let m = Infinity;
      for (const d of drawn) m = Math.min(m, Math.abs(d - z - vt[k]));
      miss += m;
    }
    miss /= n;
    if (!best || miss < best.miss - FIT_SLACK) best = { z, miss };
  }
  return best.z;
}

const CLUSTER_HEAD = [0x1f, 0x43, 0xb6, 0x75, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];

/** A cluster header of unknown size with its timecode (8-byte number). */
function clusterHead(tc) {
  const h = new Uint8Array(CLUSTER_HEAD.length + 10);
  h.set(CLUSTER_HEAD);
  h[CLUSTER_HEAD.length] = TIMECODE;
  h[CLUSTER_HEAD.length + 1] = 0x88;
  for (let k = 7, v = tc; k >= 0; k--, v = Math.floor(v / 256)) h[CLUSTER_HEAD.length + 2 + k] = v % 256;
  return h;
}

// The recorder's Opus encoder writes digital silence as packets of a few bytes.
const SILENT_BYTES = 10;

/**
 * How much later than the pictures the sound of a clip lies on a recording
 * (seconds, at most `most`): the recorder gets the sound late on a busy machine.
 * Before and after a played clip the sound is digital silence, so a clip's sound
 * can begin no earlier than its first sounding packet and end no later than its
 * last one; the smaller of the two gaps to the clip's `start` and `end` on the
 * pictures' time is never more than the true lag, so moving the sound by it
 * loses none of it. 0 without sound.
 */
export function soundLag(scan, start, end, most = 1) {
  let a = null, b = null;
  for (const k of scan.blocks) {
    if (scan.tracks.get(k.track) !== 'audio' || scan.codecs.get(k.track) !== 'A_OPUS') continue;
    if (k.bytes <= SILENT_BYTES) continue;
    if (!a) a = k;
    b = k;
  }
  if (!a) return 0;
  const lag = Math.min(a.t - start, b.t + b.secs - end);
  return Math.max(0, Math.min(most, lag));
}

/**
 * The recording from `start` to `end` seconds of its time: every block is moved
 * `start` earlier, sound `lag` more; sound before `start` and every block at or
 * after `end` (both on the pictures' time) is left out; pictures before `start` stay, at time 0 (the first picture is the one that
 * the later ones build on). Head elements are kept, the segment gets an unknown
 * size (the same size field, so nothing in the head moves), the blocks go into
 * new clusters of unknown size; what followed the clusters (cues, tags) is left
 * out. Bytes without a cluster come back unchanged.
 */
export function cutWebm(u, start, end, lag = 0) {
  const s = scanWebm(u);
  if (s.firstCluster < 0) return u;
  const tick = s.scale / 1e9, sh = Math.round(start / tick), endTicks = end / tick - 1e-6;
  const lagTicks = Math.round(lag / tick);
  const head0 = u.slice(0, s.firstCluster);
  if (s.segSizeLen) {
    const at = s.segSizeAt, len = s.segSizeLen;
    head0[at] = 0xff >> (len - 1);
    for (let k = 1; k < len; k++) head0[at + k] = 0xff;
  }
  const parts = [head0];
  let tc = -1;
  for (const b0 of s.blocks) {
    const kind = s.tracks.get(b0.track);
    const b = kind === 'audio' ? { ...b0, ticks: b0.ticks - lagTicks } : b0;
    if (b.ticks >= endTicks || !kind) continue;
    if (kind === 'audio' && b.ticks < sh) continue;
    const nt = Math.max(0, b.ticks - sh);
    // a new cluster when the block lies beyond a relative timecode's reach
    if (tc < 0 || nt - tc < -0x8000 || nt - tc > 0x7fff) {
      tc = nt;
      parts.push(clusterHead(tc));
    }
    let blk = u.slice(b.off, b.end);
    const rel = (nt - tc) & 0xffff, at = b.relAt - b.off;
    blk[at] = rel >> 8;
    blk[at + 1] = rel & 0xff;
    // an Opus packet whose sound runs past the cut keeps only the part before it
    if (kind === 'audio' && b.simple >= 0 && s.codecs.get(b.track) === 'A_OPUS') {
      const secs = b.secs;
      if (secs && (b.ticks * s.scale) / 1e9 + secs > end + 1e-6) {
        blk.secs = secs;
        blk = cutSound(blk, b.simple - b.off, Math.round(endTicks + 1e-6) - b.ticks, s.scale);
      }
    }
    parts.push(blk);
  }
  const o = new Uint8Array(parts.reduce((a, p) => a + p.length, 0));
  let at = 0;
  for (const p of parts) {
    o.set(p, at);
    at += p.length;
  }
  return o;
}
