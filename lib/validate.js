'use strict';

// Validators for option objects. Each takes the value and its dotted option
// name, and returns the value or throws a TypeError (wrong type, unknown
// name) or a RangeError (number out of range) naming the option, what was
// expected and what was given.

const { inspect } = require('node:util');

function given(value) {
  return inspect(value, { depth: 1, breakLength: Infinity, maxArrayLength: 8, maxStringLength: 40 });
}

function fail(ErrorType, name, expected, value) {
  throw new ErrorType(`Expected ${name} to be ${expected}, got ${given(value)}`);
}

const boolean = (value, name) => (typeof value === 'boolean' ? value : fail(TypeError, name, 'a boolean', value));

// Strings reach native code as C strings, which a NUL would cut short: a
// file name would name another file, a text would lose its end. So no
// string option may hold one.
function withoutNul(value, name) {
  return value.includes('\0') ? fail(TypeError, name, 'a string without NUL characters', value) : value;
}

const string = (value, name) => (typeof value === 'string' ? withoutNul(value, name) : fail(TypeError, name, 'a string', value));

const nonEmptyString = (value, name) =>
  typeof value === 'string' && value.length > 0 ? withoutNul(value, name) : fail(TypeError, name, 'a non-empty string', value);

function number(min = -Infinity, max = Infinity) {
  const range = describeRange('a number', min, max);
  return (value, name) => {
    if (typeof value !== 'number' || Number.isNaN(value)) {
      return fail(TypeError, name, range, value);
    }
    if (value < min || value > max) {
      return fail(RangeError, name, range, value);
    }
    return value;
  };
}

function integer(min = -(2 ** 31), max = 2 ** 31 - 1) {
  const range = describeRange('an integer', min, max);
  return (value, name) => {
    if (typeof value !== 'number' || !Number.isInteger(value)) {
      return fail(TypeError, name, range, value);
    }
    if (value < min || value > max) {
      return fail(RangeError, name, range, value);
    }
    return value;
  };
}

function describeRange(kind, min, max) {
  if (min > -Infinity && max < Infinity && Math.abs(max) < 2 ** 31 - 1) {
    return `${kind} between ${min} and ${max}`;
  }
  if (min > -Infinity && min !== -(2 ** 31)) {
    return `${kind} of at least ${min}`;
  }
  return kind;
}

function oneOf(choices) {
  const list = choices.map((choice) => JSON.stringify(choice)).join(', ');
  return (value, name) => (choices.includes(value) ? value : fail(TypeError, name, `one of ${list}`, value));
}

function arrayOf(item, { min = 0, max = Infinity } = {}) {
  let size = '';
  if (min === max) {
    size = `${min} `;
  } else if (max < Infinity) {
    size = `${min} to ${max} `;
  } else if (min > 0) {
    size = `at least ${min} `;
  }
  return (value, name) => {
    if (!Array.isArray(value) || value.length < min || value.length > max) {
      return fail(TypeError, name, `an array of ${size}values`, value);
    }
    // Holes are checked as undefined, not skipped: a hole would read
    // whatever Array.prototype holds at that index.
    return Array.from({ length: value.length }, (_, index) =>
      item(Object.hasOwn(value, index) ? value[index] : undefined, `${name}[${index}]`));
  };
}

// A colour as a CSS-like hex string ("#rgb", "#rrggbb", "#rrggbbaa") or as
// [red, green, blue(, alpha)] on the 0-255 scale (alpha also 0-1 as a
// fraction when given in a string-free array of four with alpha <= 1 is
// ambiguous, so arrays use 0-255 throughout). Returns four numbers.
function colour(value, name) {
  if (typeof value === 'string') {
    const hex = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(value);
    if (hex) {
      let digits = hex[1];
      if (digits.length === 3) {
        digits = [...digits].map((d) => d + d).join('');
      }
      const channels = digits.match(/../g).map((pair) => parseInt(pair, 16));
      return channels.length === 3 ? [...channels, 255] : channels;
    }
  } else if (Array.isArray(value) && (value.length === 3 || value.length === 4)) {
    const channels = value.map((channel, index) => number(0, 255)(channel, `${name}[${index}]`));
    return channels.length === 3 ? [...channels, 255] : channels;
  }
  return fail(TypeError, name, 'a colour ("#rrggbb", "#rrggbbaa" or [r, g, b(, a)] in 0-255)', value);
}

function plainObject(value, name) {
  if (value === null || typeof value !== 'object' || Array.isArray(value) || ArrayBuffer.isView(value)) {
    return fail(TypeError, name, 'an object', value);
  }
  return value;
}

// Checks that `value` is an object with no names outside `schema`, and
// validates each present attribute. Only own properties count. Returns the
// validated copy, which inherits nothing: an option it lacks reads as
// undefined even when some code has added that name to Object.prototype.
function object(schema) {
  return (value, name) => {
    plainObject(value, name);
    const result = { __proto__: null };
    for (const key of Object.keys(value)) {
      const qualified = name ? `${name}.${key}` : key;
      if (!Object.hasOwn(schema, key)) {
        throw new TypeError(`Unknown option ${qualified}; expected one of ${Object.keys(schema).join(', ')}`);
      }
      if (value[key] !== undefined) {
        result[key] = schema[key](value[key], qualified);
      }
    }
    return result;
  };
}

// Either a shorthand value handled by `short`, or an object by `full`;
// `shortName` says what the shorthand is, for the message of a value that
// is neither.
function either(short, full, isShort, shortName) {
  return (value, name) => {
    if (isShort(value)) {
      return short(value, name);
    }
    if (shortName && (value === null || typeof value !== 'object' || Array.isArray(value))) {
      return fail(TypeError, name, `${shortName} or an object`, value);
    }
    return full(value, name);
  };
}

module.exports = {
  boolean,
  string,
  nonEmptyString,
  number,
  integer,
  oneOf,
  arrayOf,
  colour,
  object,
  either,
  plainObject,
  fail,
};
