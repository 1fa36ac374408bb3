'use strict';

// The native add-on: every image operation runs in it.
module.exports = require('../build/Release/vorel.node');
