// Reading a JSON object's fields the way korvane's C++ tables read them
// (src/base/json_fields.cpp): a key found exactly or, failing that, in any
// ASCII case; null or absent is the type's empty value; any other value of
// the wrong type is refused with the C++'s words.

const empty = { string: "", int: 0, bool: false, strings: [] };

const kindOf = (v) => v === null ? "null"
  : Array.isArray(v) ? "array"
  : typeof v === "boolean" ? "bool"
  : typeof v === "number" ? "number"
  : typeof v === "string" ? "string"
  : "object";

function findField(obj, key) {
  if (Object.hasOwn(obj, key)) return obj[key];
  const lower = key.toLowerCase();
  const folded = Object.keys(obj).find((k) => k.replace(/[A-Z]/g, (c) => c.toLowerCase()) === lower);
  return folded === undefined ? undefined : obj[folded];
}

function readOne(obj, key, type) {
  const v = findField(obj, key);
  if (v === undefined || v === null) return structuredClone(empty[type]);
  const wrong = (want) => new Error(`json: field "${key}" must be ${want}, not ${kindOf(v)}`);
  switch (type) {
  case "string":
    if (typeof v !== "string") throw wrong("a string");
    return v;
  case "int":
    if (typeof v !== "number") throw wrong("an integer");
    if (!Number.isSafeInteger(v)) throw new Error(`json: field "${key}" must be an integer, not a fractional number`);
    return v;
  case "bool":
    if (typeof v !== "boolean") throw wrong("true or false");
    return v;
  case "strings":
    if (!Array.isArray(v)) throw new Error(`json: field "${key}" must be an array, not ${kindOf(v)}`);
    if (!v.every((s) => typeof s === "string")) throw new Error(`json: field "${key}" must hold strings`);
    return v.slice();
  default:
    throw new Error("unknown field type " + type);
  }
}

// `table` maps each key to its type; a type ending in "!" must be present
// (by its exact key, as the strict decoders of signed contents ask).
export function readFields(obj, table) {
  const out = {};
  for (const [key, rule] of Object.entries(table)) {
    const required = rule.endsWith("!");
    if (required && !Object.hasOwn(obj, key)) throw new Error(`${key} missing`);
    out[key] = readOne(obj, key, required ? rule.slice(0, -1) : rule);
  }
  return out;
}
