'use strict';

// Complete option objects for the native functions, derived from the option
// tables of lib/options.js. The native side reads every attribute of these
// objects unconditionally (except the few it tests for presence), so each
// call starts from a fresh copy of one of them.

const tables = require('./options');
const { defaults } = require('./schema');

const inputDefaults = () => defaults(tables.read);
const pipelineDefaults = () => ({ __proto__: null, input: inputDefaults(), ...defaults(tables.work) });

module.exports = { inputDefaults, pipelineDefaults };
