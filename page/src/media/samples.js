// The three sample pictures, drawn at build time (page/tools/samples.mjs) and carried
// inline as data addresses.
import s1 from 'gen:sample-1.jpg';
import s2 from 'gen:sample-2.jpg';
import s3 from 'gen:sample-3.jpg';

export const SAMPLES = [s1, s2, s3];
