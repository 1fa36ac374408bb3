'use strict';

// How the option tables of lib/options.js are read. A table is a tree of
// groups whose leaves are options; each option names the native attribute
// it fills, its check and the native default. From one table come the
// validator of the public object, its mapping to the native object and the
// complete native defaults, so that an option is written down once.

const v = require('./validate');

// One public option filling native attribute `native` (null: filled by no
// attribute, e.g. a sub-object that another option reads). `fallback` is
// the native default (undefined: the native side tests the attribute for
// presence). `extra` may give:
// - implied: the native value when the option's group is given without it
//   (a function of the group's validated value, or a value);
// - to(value, target, group, context, name): the native value of a given
//   option (undefined leaves the attribute as it is); `target` is the
//   native object being filled, `group` the option's validated group;
// - item: the table of each element, for an option that holds a list of
//   groups, so that its attributes can be listed.
function option(native, check, fallback, extra = {}) {
  return { __proto__: null, kind: 'option', native, check, fallback, ...extra };
}

// A group of options: `fields` maps public names to options, to arrays of
// options (one public value filling several native attributes; the first
// checks it) or to groups. `extra` may give:
// - short: { is, check, expand, name }, a shorthand value that `is` tells
//   apart, checked by `check` and turned by `expand` into the group's
//   object (undefined: as if the group were not given); `name` says what
//   the shorthand is, for the message of a value that is neither;
// - self: an option filled from the group itself whenever it is given;
// - into: the native attribute of a sub-object that the fields fill;
// - required: the fields that must be given;
// - refine(group, name, effective): cross-field checks; `effective(key)` is
//   the native value a field will have, given or not;
// - root: the group is a whole options object, whose field names are not
//   qualified by its own name in messages.
function group(fields, extra = {}) {
  return { __proto__: null, kind: 'group', fields, ...extra };
}

const options = (entry) => (Array.isArray(entry) ? entry : [entry]);

function implied(o, groupValue) {
  return typeof o.implied === 'function' ? o.implied(groupValue) : o.implied;
}

function qualify(node, name, key) {
  return node.root || !name ? key : `${name}.${key}`;
}

function describeRequired(name, missing, required) {
  if (required.length === 1) {
    return `Expected ${name}.${missing[0]} to be given`;
  }
  const list = `${required.slice(0, -1).join(', ')} and ${required.at(-1)}`;
  return `Expected ${name} to give ${list}`;
}

// The validated copy of `value` (a shorthand expanded), or undefined where
// a shorthand means the group is not given. Throws a TypeError or a
// RangeError naming the option. Only own properties of `value` are read,
// and the copy, like every object made here, inherits nothing: an option
// left out reads as undefined even when some code in the process has given
// Object.prototype a property of that name.
function validate(node, value, name) {
  if (node.kind === 'option' || Array.isArray(node)) {
    return options(node)[0].check(value, name);
  }
  const { short } = node;
  if (short && short.is(value)) {
    return validate(node, short.expand(short.check(value, name)), name) ?? undefined;
  }
  if (value === undefined) {
    return undefined;
  }
  if (short && (value === null || typeof value !== 'object' || Array.isArray(value))) {
    return v.fail(TypeError, name, `${short.name} or an object`, value);
  }
  v.plainObject(value, name);
  const result = { __proto__: null };
  for (const key of Object.keys(value)) {
    const qualified = qualify(node, name, key);
    if (!Object.hasOwn(node.fields, key)) {
      throw new TypeError(`Unknown option ${qualified}; expected one of ${Object.keys(node.fields).join(', ')}`);
    }
    if (value[key] !== undefined) {
      const checked = validate(node.fields[key], value[key], qualified);
      if (checked !== undefined) {
        result[key] = checked;
      }
    }
  }
  const missing = (node.required ?? []).filter((key) => result[key] === undefined);
  if (missing.length > 0) {
    throw new TypeError(describeRequired(name, missing, node.required));
  }
  if (node.refine) {
    node.refine(result, name, (key) => effective(node, result, key));
  }
  return result;
}

// The native value field `key` of a validated group will have.
function effective(node, groupValue, key) {
  const [o] = options(node.fields[key]);
  if (groupValue[key] !== undefined) {
    return o.to ? o.to(groupValue[key], {}, groupValue) : groupValue[key];
  }
  return Object.hasOwn(o, 'implied') ? implied(o, groupValue) : o.fallback;
}

function setOption(o, target, given, groupValue, context, name) {
  const value = given === undefined ? implied(o, groupValue) : o.to ? o.to(given, target, groupValue, context, name) : given;
  if (o.native !== null && value !== undefined) {
    target[o.native] = value;
  }
}

// The fields of each group as [key, entry, whether an option of it is
// implied when the field is not given], found once.
const fieldLists = new WeakMap();

function fieldsOf(node) {
  let fields = fieldLists.get(node);
  if (fields === undefined) {
    fields = Object.entries(node.fields).map(([key, entry]) => [
      key,
      entry,
      entry.kind !== 'group' && options(entry).some((o) => Object.hasOwn(o, 'implied')),
    ]);
    fieldLists.set(node, fields);
  }
  return fields;
}

// Fills `target` from the validated value of a group.
function fill(node, value, target, context, name) {
  const into = node.into ? (target[node.into] = { __proto__: null }) : target;
  if (node.self) {
    setOption(node.self, target, value, value, context, name);
  }
  for (const [key, entry, implies] of fieldsOf(node)) {
    if (value[key] === undefined && !implies) {
      continue;
    }
    const qualified = qualify(node, name, key);
    if (entry.kind === 'group') {
      fill(entry, value[key], into, context, qualified);
      continue;
    }
    for (const o of options(entry)) {
      if (value[key] !== undefined || Object.hasOwn(o, 'implied')) {
        setOption(o, into, value[key], value, context, qualified);
      }
    }
  }
  return target;
}

// The native defaults of each table, found once: [attribute, value] pairs.
const defaultPairs = new WeakMap();

function pairsOf(node) {
  const pairs = [];
  const visit = (entry) => {
    for (const o of options(entry)) {
      if (o.native !== null && o.fallback !== undefined) {
        pairs.push([o.native, o.fallback]);
      }
    }
  };
  if (node.self) {
    visit(node.self);
  }
  for (const entry of Object.values(node.fields)) {
    if (entry.kind === 'group') {
      if (!entry.into) {
        pairs.push(...pairsOf(entry));
      }
    } else {
      visit(entry);
    }
  }
  return pairs;
}

// A default's own copy: the values are numbers, strings, booleans, flat
// arrays and empty objects.
const copyOf = (value) => (Array.isArray(value) ? [...value] : value !== null && typeof value === 'object' ? { ...value } : value);

// The complete native defaults of a table: a fresh object on every call.
function defaults(node) {
  let pairs = defaultPairs.get(node);
  if (pairs === undefined) {
    pairs = pairsOf(node);
    defaultPairs.set(node, pairs);
  }
  const result = { __proto__: null };
  for (const [name, value] of pairs) {
    result[name] = copyOf(value);
  }
  return result;
}

// Every native attribute a table can fill, sub-objects and lists included.
function nativeNames(node) {
  const names = new Set();
  const visit = (entry) => {
    if (entry.kind === 'group') {
      if (entry.into) {
        names.add(entry.into);
      }
      for (const name of nativeNames(entry)) {
        names.add(name);
      }
      return;
    }
    for (const o of options(entry)) {
      if (o.native !== null) {
        names.add(o.native);
      }
      if (o.item) {
        for (const name of nativeNames(o.item)) {
          names.add(name);
        }
      }
    }
  };
  if (node.self) {
    visit(node.self);
  }
  Object.values(node.fields).forEach(visit);
  return names;
}

// The native object of a public value: the defaults, then what was given.
// `context` is handed to the options' `to` functions.
function toNative(node, value, name, context = {}) {
  const validated = validate(node, value, name) ?? { __proto__: null };
  return fill(node, validated, defaults(node), context, name);
}

module.exports = { option, group, validate, fill, defaults, nativeNames, toNative };
