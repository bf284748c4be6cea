// Application script: sets the studio up section by section, then starts it.
import { start } from './startup.js';

start();
