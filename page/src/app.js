// Application script: sets the studio up section by section, in page order, then starts it.
import { $ } from './ui/dom.js';
import { setStatus } from './ui/status.js';
import { session, S } from './core/session.js';
import { initRenderer, glOK, cv } from './gpu/renderer.js';
import { draw } from './media/preview.js';
import { initClips, importFiles, selectClip } from './media/clips.js';
import { initControls, loadUI } from './views/controls.js';
import { initLookCards } from './views/lookcards.js';
import { initStage, initSamples, placeHandle, loadSample, tick } from './views/stage.js';
import { initStrip } from './views/strip.js';
import { sparkles, initLogo, NO_GL_TEXT, NO_GL_TEXT_MAC } from './views/decor.js';
import { initLive } from './audio/live.js';
import { initQueue } from './export/queue.js';
import { renderAll, stopRender, guardClose } from './export/runner.js';
import { probe, decodeVideo } from './export/decode.js';
import { MAC } from './export/bridge.js';

initRenderer($('gl'));
initClips();
initControls();
initLookCards();
initStage();
initStrip();
initLive();
initQueue({ render: renderAll, stop: stopRender });
guardClose();

// Decoration and first state.
sparkles($('export'));
initLogo();
const Log = window.MP4Box && window.MP4Box.Log;
if (Log && typeof Log.setLogLevel === 'function') Log.setLogLevel(Log.error);
if (!glOK) setStatus(MAC ? NO_GL_TEXT_MAC : NO_GL_TEXT, 'err');
initSamples();
loadUI();
placeHandle();
loadSample(0);
requestAnimationFrame(tick);
window.__qrn = {
  clips: () => session.clips,
  importFiles,
  selectClip,
  S,
  probe,
  decodeVideo,
  draw,
  cv,
};
