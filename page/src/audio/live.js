// The live monitor: the preview player's sound through a chain to the speakers, with
// an A/B switch to the original sound, the level meter and a recording tap.
import { $ } from '../ui/dom.js';
import { S, on } from '../core/session.js';
import { player } from '../media/preview.js';
import { SR } from './rate.js';
import { buildChain, buildMixdown, setChain } from './chain.js';
import { gateURL, mixdownURL } from './worklet.js';
import { SEGMENTS, rms, litSegments, paintMeter } from './meter.js';

export const AB_TO_IMPROVED = 'Verbessert';
export const AB_TO_ORIGINAL = 'Originalton';

/** The live monitor's nodes once built: ctx, ch, wet, dry, out, ana, rec and the meter's buf. */
export const live = {};

let liveBusy = null;
let held = false; // a recording owns the graph: controls and selection leave it alone
let abOrig = false; // the original sound is chosen; one flag for the whole page
let segs = [];

/** Fills the meter with its segments, installs the A/B button and follows edits; once at start. */
export function initLive() {
  const meter = $('meter');
  for (let i = 0; i < SEGMENTS; i++) meter.append(document.createElement('i'));
  segs = [...meter.children];
  $('abAudio').addEventListener('click', toggleAB);
  on('settings', applyAudio);
  on('select', applyAudio);
}

function toggleAB() {
  abOrig = !abOrig;
  const b = $('abAudio');
  b.setAttribute('aria-pressed', String(abOrig));
  b.textContent = abOrig ? AB_TO_IMPROVED : AB_TO_ORIGINAL;
  applyAudio();
}

async function build() {
  const AC = window.AudioContext || window.webkitAudioContext;
  const ctx = new AC({ sampleRate: SR });
  try {
    const ch = await buildChain(ctx, gateURL);
    // Improved and original sound alike start from the stereo mix of every channel.
    const down = await buildMixdown(ctx, mixdownURL);
    const gain = () => ctx.createGain();
    const wet = gain(), dry = gain(), mix = gain(), out = gain();
    const ana = ctx.createAnalyser();
    ana.fftSize = 1024;
    const rec = ctx.createMediaStreamDestination();
    // The player's source comes last: once it exists the player is heard only
    // through this graph, so nothing that can fail may follow it.
    const src = ctx.createMediaElementSource(player());
    src.connect(down);
    down.connect(ch.input);
    ch.output.connect(wet);
    down.connect(dry);
    wet.connect(mix);
    dry.connect(mix);
    mix.connect(ana);
    mix.connect(out);
    out.connect(ctx.destination);
    mix.connect(rec);
    Object.assign(live, { ctx, ch, wet, dry, out, ana, rec, buf: new Float32Array(1024) });
  } catch (e) {
    ctx.close().catch(() => {});
    throw e;
  }
  applyAudio();
}

/**
 * Resolves once the live monitor exists. Single flight: callers during the build
 * wait for the same build; a failed build stays failed and is not retried.
 */
export function ensureLive() {
  if (live.ctx) return Promise.resolve();
  if (!liveBusy) liveBusy = build();
  return liveBusy;
}

/**
 * While `on`, the live graph carries a recording and nothing else sets it; the A/B
 * choice and the settings still change, and apply once it is let go.
 */
export function holdLive(on) {
  held = !!on;
}

/** Sets the live chain from the current settings and picks the improved or the original sound. */
export function applyAudio() {
  if (!live.ctx || held) return;
  const s = S();
  setChain(live.ch, s);
  const improved = !!s.aOn && !abOrig;
  live.wet.gain.value = improved ? 1 : 0;
  live.dry.gain.value = improved ? 0 : 1;
}

/** Updates the level meter once; dark without a graph or while the player is paused. */
export function meterTick() {
  let lv = 0;
  if (live.ana && !player().paused) {
    live.ana.getFloatTimeDomainData(live.buf);
    lv = rms(live.buf);
  }
  paintMeter(segs, litSegments(lv));
}
