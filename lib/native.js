'use strict';

const path = require('node:path');

// The native add-on: every image operation runs in it. Its functions take
// complete, trusted option objects; lib/index.js builds and checks them.
// VOREL_ADDON names another build of it, such as the sanitizer build.
module.exports = require(process.env.VOREL_ADDON || path.join(__dirname, '..', 'build', 'Release', 'vorel.node'));
