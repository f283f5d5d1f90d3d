// The engine's side of the page: the WebAssembly module (addrconv.js) behind
// a class that moves bytes into its memory and results out of it. Nothing
// here converts or touches the page: every rule of the conversion is the
// engine's, every decision about the input the conversion script's.
'use strict';

// The engine could not do what it was asked: its memory would not grow by
// `bytes`. A module that failed may be left broken and is best replaced.
class EngineFailure extends Error {
  constructor(bytes) {
    super(`no memory for ${bytes} bytes`);
    this.bytes = bytes;
  }
}

// `chunks` of bytes, `total` of them in all, as one array.
function concatBytes(chunks, total) {
  if (chunks.length === 1) return chunks[0];
  const all = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) { all.set(c, at); at += c.length; }
  return all;
}

// Byte buffers in the module's memory and a converter for each combination
// of options, built once. Encodings are 'utf-8' and 'big5'; table formats
// 0 (CSV) and 1 (TSV).
class AddrconvEngine {
  static async start() {
    return new AddrconvEngine(await createAddrconv());
  }

  constructor(module) {
    this.m = module;
    this.converters = new Map();
    this.buffer = 0;
    this.capacity = 0;
  }

  static encodingCode(encoding) {
    return encoding === 'big5' ? 1 : 0;
  }

  // The binding's output: pieces, each its size in four little-endian bytes
  // and then its bytes.
  static pieces(out) {
    const list = [];
    for (let i = 0; i < out.length;) {
      const size = (out[i] | (out[i + 1] << 8) | (out[i + 2] << 16) | (out[i + 3] << 24)) >>> 0;
      list.push(out.subarray(i + 4, i + 4 + size));
      i += 4 + size;
    }
    return list;
  }

  static number(piece) {
    return Number(new TextDecoder().decode(piece));
  }

  converter(encoding, keepFront, reading) {
    const key = `${encoding}/${keepFront}/${reading}`;
    let c = this.converters.get(key);
    if (!c) {
      c = this.m._addrconv_converter_new(AddrconvEngine.encodingCode(encoding), keepFront ? 1 : 0,
                                         reading ? 1 : 0);
      this.converters.set(key, c);
    }
    return c;
  }

  // Copies `bytes` into the module's input buffer, growing it as needed.
  put(bytes) {
    if (bytes.length > this.capacity) {
      const wanted = Math.max(bytes.length, 2 * this.capacity, 4096);
      if (this.buffer) this.m._addrconv_free(this.buffer);
      this.buffer = 0;
      this.capacity = 0;
      let size = wanted;
      let at = this.m._addrconv_alloc(size);
      // Room to grow into may be more than the memory can give; the bytes
      // themselves may still fit.
      if (!at && size > bytes.length) {
        size = bytes.length;
        at = this.m._addrconv_alloc(size);
      }
      if (!at) throw new EngineFailure(bytes.length);
      this.buffer = at;
      this.capacity = size;
    }
    // Memory may have grown since the last call: ask for the view each time.
    this.m.HEAPU8.set(bytes, this.buffer);
    return this.buffer;
  }

  output(size) {
    const at = this.m._addrconv_output();
    return this.m.HEAPU8.slice(at, at + size);
  }

  // { out, newlines, changed }: the converted lines, the number of '\n'
  // in them and how many lines changed.
  convertLines(converter, bytes) {
    const at = this.put(bytes);
    const out = this.output(this.m._addrconv_convert_lines(converter, at, bytes.length));
    return { out, newlines: this.m._addrconv_last_newlines(), changed: this.m._addrconv_last_changed() };
  }

  // { result, leftOut, lines }: the result and the trace of one line.
  convertTraced(converter, bytes) {
    const at = this.put(bytes);
    const p = AddrconvEngine.pieces(this.output(this.m._addrconv_convert_traced(converter, at, bytes.length)));
    return { result: p[0], leftOut: AddrconvEngine.number(p[1]), lines: p.slice(2) };
  }

  // Bytes of a block of whole lines that do not fit `encoding`.
  malformed(encoding, block) {
    return this.m._addrconv_count_malformed(AddrconvEngine.encodingCode(encoding), this.put(block),
                                            block.length);
  }

  // The header row of a table: { end, bomLength, openQuote, names } with
  // the names as bytes, or null when it goes on past `maxBytes`.
  readHeader(format, bytes, maxBytes) {
    // From the first bytes, more of them while the header row goes on.
    for (let size = 64 * 1024; ; size *= 4) {
      const last = size > maxBytes;
      const start = bytes.subarray(0, last ? maxBytes + 1 : size);
      const whole = start.length === bytes.length;
      const at = this.put(start);
      const p = AddrconvEngine.pieces(
        this.output(this.m._addrconv_read_header(format, at, start.length, whole ? 1 : 0)));
      if (p.length === 0) {
        if (whole) return { end: 0, bomLength: 0, openQuote: false, names: [] };
        if (last) return null;
        continue;
      }
      const number = AddrconvEngine.number;
      return { end: number(p[0]), bomLength: number(p[1]), openQuote: number(p[2]) === 1,
               names: p.slice(3) };
    }
  }

  transformHeader(format, column, add, name, bytes) {
    const at = this.put(concatBytes([name, bytes], name.length + bytes.length));
    return this.output(this.m._addrconv_transform_header(format, column, add, at, name.length,
                                                         at + name.length, bytes.length));
  }

  transformBlock(converter, format, column, add, bytes) {
    const at = this.put(bytes);
    return this.output(this.m._addrconv_transform_block(converter, format, column, add, at,
                                                        bytes.length));
  }

  // What the last transformBlock saw, and how many fields it changed.
  report() {
    const r = (i) => this.m._addrconv_report(i);
    return { records: r(0), newlines: r(1), shortRows: r(2), firstShortLine: r(3),
             openQuote: r(4) === 1, openQuoteLine: r(5), keptFields: r(6), firstKeptLine: r(7),
             changed: this.m._addrconv_last_changed() };
  }

  // A records reader fed a table's bytes in order: feed() answers where the
  // last record in the piece ends, or -1.
  boundaries(format) {
    const reader = this.m._addrconv_boundaries_new(format);
    return {
      feed: (bytes) => this.m._addrconv_boundaries_feed(reader, this.put(bytes), bytes.length),
      close: () => this.m._addrconv_boundaries_delete(reader),
    };
  }

  // { content, line }: the chosen field of the first record whose field
  // starts on `line` (1-based) of a block of records or later, or of the
  // last record.
  fieldOnLine(format, column, bytes, line) {
    // The records up to a megabyte past the line: the engine reads them
    // only up to the first record end after it.
    let end = 0;
    for (let i = 0; i < line && end < bytes.length; ++i) {
      const nl = bytes.indexOf(10, end);
      end = nl < 0 ? bytes.length : nl + 1;
    }
    bytes = bytes.subarray(0, end + 1024 * 1024);
    const at = this.put(bytes);
    const p = AddrconvEngine.pieces(
      this.output(this.m._addrconv_field_on_line(format, column, at, bytes.length, line)));
    return { content: p[0], line: AddrconvEngine.number(p[1]) };
  }

  // The address that the window starts with, in UTF-8.
  sample() {
    return new TextDecoder().decode(this.output(this.m._addrconv_sample()));
  }
}
