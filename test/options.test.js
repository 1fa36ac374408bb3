'use strict';

// The option tables of lib/options.js against the other places that name
// the options: the attributes the native readers read, the initial values
// of the native records and the public types. A row added to one place and
// not to the others fails here.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const enums = require('../lib/enums');
const tables = require('../lib/options');
const { NAMES } = require('../lib/formats');
const { defaults, nativeNames } = require('../lib/schema');

const root = path.join(__dirname, '..');
const source = (file) => fs.readFileSync(path.join(root, file), 'utf8');

// Attributes that come from the job frame or the input argument, not from
// an option.
const FRAME = ['input', 'join', 'debuglog', 'queueListener', 'held'];
// The input's source, and where it is decoded as the job checks it (set by
// lib/isolate).
const SOURCES = ['file', 'buffer', 'isolateCheck'];

// The attribute names a native reader file reads or tests.
function attributesRead(file) {
  const names = new Set();
  for (const [, name] of source(file).matchAll(/(?:Attr\w*(?:<\w+>)?|HasAttr)\(\s*\w+,\s*"(\w+)"/g)) {
    names.add(name);
  }
  for (const [, name] of source(file).matchAll(/\.Get\("(\w+)"\)/g)) {
    names.add(name);
  }
  return names;
}

const union = (...sets) => new Set(sets.flatMap((set) => [...set]));
const sorted = (set) => [...set].sort();

test('the native readers read exactly the attributes the tables fill', () => {
  assert.deepEqual(
    sorted(attributesRead('src/pipeline/pipeline_entry.cc')),
    sorted(union(nativeNames(tables.work), FRAME)),
  );
  const inputTables = [tables.read, tables.raw, tables.create, tables.text, tables.join];
  assert.deepEqual(
    sorted(attributesRead('src/input/descriptor.cc')),
    sorted(union(...inputTables.map(nativeNames), SOURCES)),
  );
});

// The initial value of each field of a C++ record, as JavaScript: numbers,
// booleans, strings, vectors, and enumeration members as their nickname
// (a _LAST member as the empty string).
function initialValues(file, struct) {
  const body = new RegExp(`struct ${struct}\\b[^{]*\\{([\\s\\S]*?)\\n\\};`).exec(source(file))[1];
  const values = {};
  for (const line of body.split('\n')) {
    const field = /^\s+([\w:<>, ]+?)\s+(\w+)(?:\s*=\s*([^;]+)|\{([^}]*)\})?;/.exec(line);
    if (!field) {
      continue;
    }
    const [, type, name, assigned, braced] = field;
    if (braced !== undefined) {
      values[name] = braced.split(',').map(Number);
    } else if (assigned === undefined) {
      values[name] = type.startsWith('std::vector') ? [] : type === 'std::string' ? '' : undefined;
    } else if (/^-?[\d.]+$/.test(assigned)) {
      values[name] = Number(assigned);
    } else if (/^0x\w+ \* 0x\w+$/.test(assigned)) {
      values[name] = assigned.split(' * ').map(Number).reduce((a, b) => a * b);
    } else if (assigned === 'true' || assigned === 'false') {
      values[name] = assigned === 'true';
    } else if (assigned.startsWith('"')) {
      values[name] = JSON.parse(assigned);
    } else if (/_LAST$/.test(assigned)) {
      values[name] = '';
    } else {
      values[name] = { member: assigned };
    }
  }
  return values;
}

function compareInitialValues(file, struct, table) {
  const initial = initialValues(file, struct);
  const drift = [];
  for (const [name, fallback] of Object.entries(defaults(table))) {
    if (!(name in initial) || initial[name] === undefined) {
      continue;
    }
    const value = initial[name];
    const same = value && value.member
      ? typeof fallback === 'string' &&
        value.member.toLowerCase().replace('::', '_').endsWith(`_${fallback.replace(/\W/g, '_')}`)
      : typeof fallback === 'number' && typeof value === 'string'
        ? false
        : JSON.stringify(value) === JSON.stringify(fallback);
    if (!same) {
      drift.push(`${name}: ${JSON.stringify(value)} in ${struct}, ${JSON.stringify(fallback)} in the table`);
    }
  }
  assert.deepEqual(drift, [], `${file} and lib/options.js disagree`);
}

test('the native records start from the defaults of the tables', () => {
  compareInitialValues('src/pipeline/pipeline_job.h', 'PipelineJob', tables.work);
  compareInitialValues('src/pipeline/pipeline_job.h', 'CompositeLayer', tables.compositeLayer);
  compareInitialValues('src/input/descriptor.h', 'InputDescriptor', tables.read);
});

// The names of an interface's members in index.d.ts, with the members of
// object types nested in them as dotted names. A member typed by another
// interface takes its members, except the read options, which have a table
// of their own.
function typeNames(name) {
  const text = source('index.d.ts');
  const start = text.indexOf('{', text.indexOf(`export interface ${name} `)) + 1;
  const names = [];
  const stack = [];
  let depth = 1;
  for (let i = start; depth > 0; i++) {
    const rest = text.slice(i);
    const key = /^(\w+)\??:/.exec(rest);
    if (key && /[\s{;]/.test(text[i - 1])) {
      stack[depth - 1] = key[1];
      const dotted = stack.slice(0, depth).join('.');
      names.push(dotted);
      const named = /^\w+\??:\s*(\w+);/.exec(rest);
      if (named && named[1] !== 'ReadOptions' && text.includes(`export interface ${named[1]} `)) {
        names.push(...typeNames(named[1]).map((nested) => `${dotted}.${nested}`));
      }
      i += key[0].length - 1;
    } else if (text[i] === '{') {
      depth++;
    } else if (text[i] === '}') {
      depth--;
    }
  }
  return names;
}

// The public names of a table, with the names inside groups dotted.
function publicNames(table, prefix = '') {
  return Object.entries(table.fields).flatMap(([key, entry]) => [
    prefix + key,
    ...(entry.kind === 'group' ? publicNames(entry, `${prefix}${key}.`) : []),
  ]);
}

test('the public types name the options of the tables', () => {
  assert.deepEqual(typeNames('Work').sort(), publicNames(tables.work).sort());
  assert.deepEqual(typeNames('ReadOptions').sort(), publicNames(tables.read).sort());
  assert.deepEqual(typeNames('CompositeLayer').sort(), publicNames(tables.compositeLayer).sort());
});

test('the public format names are the formats of the native table', () => {
  const text = source('index.d.ts');
  const union = /export type Format =([^;]+);/.exec(text)[1];
  const names = [...union.matchAll(/'([^']+)'/g)].map(([, name]) => name);
  // The native formats and the other names people use for them.
  assert.deepEqual(names.sort(), Object.keys(NAMES).sort());
  assert.deepEqual([...enums.format].filter((format) => !NAMES[format]), []);
});
