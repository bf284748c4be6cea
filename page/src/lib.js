// Library script: the demultiplexer and the multiplexer as page globals.
import * as MP4Box from 'mp4box';
import * as Mp4Muxer from 'mp4-muxer';

window.MP4Box = MP4Box;
window.Mp4Muxer = Mp4Muxer;
