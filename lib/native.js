'use strict';

// The native add-on: every image operation runs in it. Its functions take
// complete, trusted option objects; lib/index.js builds and checks them.
module.exports = require('../build/Release/vorel.node');
