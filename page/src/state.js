// Page-wide state of the studio, kept for the life of the page and never stored.
export const st = {
  clips: [],   // clip records, in strip order
  cur: -1,     // index of the selected clip in clips, -1 when none
  draft: null, // settings record edited while no clip is selected
  sampleAuto: { exp: 1, wb: [1, 1, 1], lo: 0, hi: 1 }, // auto values of the sample picture
  exporting: false, // an export owns the canvas; the preview does not redraw
  importing: false, // an import run is under way; drops and export buttons wait for it
  dragFrom: -1,     // strip index a tile drag started from, -1 when no strip drag is under way
  split: 0.5,       // compare divider as a share of the picture width
  compare: true,    // compare view on: left of the divider the untreated picture
  sample: null,     // image element of the sample picture loaded last
  lutLoaded: -1,    // look row whose LUT the look texture holds; -1 forces the next upload
};
