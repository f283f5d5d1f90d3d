// The page: reads addresses from the text area or a file, hands their bytes to
// the engine (addrconv.js, WebAssembly) and shows what comes back. Nothing
// here converts; everything about the conversion is the engine's.
'use strict';

// How the page paces its work, and what it refuses rather than risk the
// engine running out of memory: the engine holds a block of whole lines, and
// its result, in a WebAssembly memory of at most 2 GB, and a line is never
// cut. Read at each use.
const addrconvTuning = {
  // Work is cut into blocks of whole lines (or records) of about this size;
  // between blocks the page gives the browser a turn once a block has run
  // sliceMs, and shows its progress once the work has run progressAfterMs.
  blockBytes: 256 * 1024,
  sliceMs: 40,
  progressAfterMs: 1000,
  // The longest line, or table record, that is converted.
  lineBytes: 256 * 1024 * 1024,
  // The longest line whose trace is shown: the trace keeps 4 MB of lines,
  // the first of them the line itself.
  traceBytes: 4 * 1024 * 1024,
};

(function () {
  const $ = (id) => document.getElementById(id);
  const ui = {
    input: $('input'), output: $('output'), trace: $('trace'), traceLine: $('trace-line'),
    keepFront: $('keep-front'), reading: $('mode-reading'), literal: $('mode-literal'),
    convert: $('convert'), copy: $('copy'), download: $('download'), downloadName: $('download-name'),
    file: $('file'), encoding: $('encoding'), progress: $('progress'), status: $('status'),
    inputPane: $('input-pane'), tableBar: $('table-bar'), format: $('format'), columns: $('columns'),
    column: $('column'), hasHeader: $('has-header'), addColumn: $('add-column'), fileName: $('file-name'),
    heldBar: $('held-bar'), heldNote: $('held-note'), clear: $('clear'), tracePick: $('trace-pick'),
    bom: $('bom'),
  };

  const limits = addrconvTuning;
  // A long paste is turned into UTF-8 this many characters at a time.
  const kEncodeSlice = 1 << 20;
  // The text areas show at most this many lines: a browser takes seconds to
  // lay out 100,000 lines of Chinese, the rest of the page frozen meanwhile.
  // What is converted, copied and downloaded is always the whole text.
  const kShownLines = 1000;
  const kShownBytes = 256 * 1024;
  // Typing into a long list converts once the typing pauses.
  const kTypingPauseMs = 250;
  const kTypingLongInput = 200000;

  const kEncodings = { 'utf-8': 0, big5: 1 };
  // What a converted copy of a column is called in the header row: its
  // name and this, ASCII so that it reads the same in UTF-8 and Big5.
  const kAddedSuffix = new TextEncoder().encode(' (ASCII)');

  // The binding's output: pieces, each its size in four little-endian bytes
  // and then its bytes.
  function pieces(out) {
    const list = [];
    for (let i = 0; i < out.length;) {
      const size = (out[i] | (out[i + 1] << 8) | (out[i + 2] << 16) | (out[i + 3] << 24)) >>> 0;
      list.push(out.subarray(i + 4, i + 4 + size));
      i += 4 + size;
    }
    return list;
  }

  // The page declines an input before the engine sees it; the message is
  // what the status line says.
  class Refusal extends Error {}
  const refusal = (zh, en) => new Refusal(`${zh} ${en}`);

  // The engine could not do what it was asked (its memory would not grow):
  // the module is dropped, and the next conversion starts a new one.
  class EngineFailure extends Error {}

  // The engine: byte buffers in the module's memory and a converter for each
  // combination of options, built once.
  class Engine {
    constructor(module) {
      this.m = module;
      this.converters = new Map();
      this.buffer = 0;
      this.capacity = 0;
    }

    converter(encoding, keepFront, reading) {
      const key = `${encoding}/${keepFront}/${reading}`;
      let c = this.converters.get(key);
      if (!c) {
        c = this.m._addrconv_converter_new(kEncodings[encoding], keepFront ? 1 : 0, reading ? 1 : 0);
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
        if (!at) throw new EngineFailure(`no memory for ${sizeText(bytes.length).en}`);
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
      const p = pieces(this.output(this.m._addrconv_convert_traced(converter, at, bytes.length)));
      return { result: p[0], leftOut: Number(new TextDecoder().decode(p[1])), lines: p.slice(2) };
    }

    // Bytes of a block of whole lines that do not fit `encoding`.
    malformed(encoding, block) {
      return this.m._addrconv_count_malformed(kEncodings[encoding], this.put(block), block.length);
    }

    // The header row of a table: { end, bomLength, openQuote, names } with
    // the names as bytes.
    readHeader(format, bytes) {
      // From the first bytes, more of them while the header row goes on, up
      // to the longest record converted.
      for (let size = 64 * 1024; ; size *= 4) {
        const longest = size > limits.lineBytes;
        const start = bytes.subarray(0, longest ? limits.lineBytes + 1 : size);
        const whole = start.length === bytes.length;
        const at = this.put(start);
        const p = pieces(this.output(this.m._addrconv_read_header(format, at, start.length, whole ? 1 : 0)));
        if (p.length === 0) {
          if (whole) return { end: 0, bomLength: 0, openQuote: false, names: [] };
          if (longest) throw tooLong('標題列', 'The header row', null);
          continue;
        }
        const number = (piece) => Number(new TextDecoder().decode(piece));
        return { end: number(p[0]), bomLength: number(p[1]), openQuote: number(p[2]) === 1,
                 names: p.slice(3) };
      }
    }

    transformHeader(format, column, add, name, bytes) {
      const at = this.put(concat([name, bytes], name.length + bytes.length));
      return this.output(this.m._addrconv_transform_header(format, column, add, at, name.length,
                                                           at + name.length, bytes.length));
    }

    transformBlock(converter, format, column, add, bytes) {
      const at = this.put(bytes);
      return this.output(this.m._addrconv_transform_block(converter, format, column, add, at,
                                                          bytes.length));
    }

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
      const p = pieces(this.output(this.m._addrconv_field_on_line(format, column, at, bytes.length, line)));
      return { content: p[0], line: Number(new TextDecoder().decode(p[1])) };
    }

    sample() {
      return new TextDecoder().decode(this.output(this.m._addrconv_sample()));
    }
  }

  // The engine, started on first use and again after it failed.
  let engine = null;
  let starting = null;
  function ensureEngine() {
    starting ||= createAddrconv().then((module) => {
      engine = new Engine(module);
      return engine;
    }, (error) => {
      starting = null;
      throw error;
    });
    return starting;
  }
  function dropEngine() {
    engine = null;
    starting = null;
  }

  // What is being converted: the typed text (UTF-8), or text that the page
  // holds itself: the bytes of a file, kept as they are so that they are
  // converted in their own encoding, or a paste too long to show.
  const state = {
    held: null,          // { name, bytes, encoding, shown: the lines in the text area }
    typedBytes: null,    // the typed text in UTF-8, until it changes
    typedText: null,     // the text those bytes are
    typedName: null,     // the name of the file that the typed text came from
    editedFrom: null,    // that file's encoding
    result: null,        // { bytes, encoding } of the last whole conversion
    job: 0,              // bumped for every conversion; an older one stops
    conversions: 0,
    pickedLine: 0,
    typingTimer: 0,
  };

  const decoders = {};
  function decode(bytes, encoding) {
    decoders[encoding] ||= new TextDecoder(encoding);
    return decoders[encoding].decode(bytes);
  }

  function currentInput() {
    if (state.held) return { bytes: state.held.bytes, encoding: state.held.encoding };
    // The value may change without an input event (the browser restoring a
    // form, a script): the cache holds only for the text it was made from.
    const text = ui.input.value;
    if (!state.typedBytes || state.typedText !== text) {
      state.typedBytes = new TextEncoder().encode(text);
      state.typedText = text;
    }
    return { bytes: state.typedBytes, encoding: 'utf-8' };
  }

  function currentConverter(encoding) {
    return engine.converter(encoding, ui.keepFront.checked, ui.reading.checked);
  }

  function setStatus(text, warning) {
    ui.status.textContent = text;
    ui.status.classList.toggle('warning', Boolean(warning));
  }

  // A size for messages, in both languages.
  function sizeText(bytes) {
    if (bytes < 1024 * 1024) {
      return { zh: `${formatCount(bytes)} 位元組`, en: `${formatCount(bytes)} byte${bytes === 1 ? '' : 's'}` };
    }
    const mb = `${formatCount(Math.round(bytes / (1024 * 1024)))} MB`;
    return { zh: mb, en: mb };
  }

  // What refuses a line (or record) longer than limits.lineBytes; `size`
  // says how long it is, null that it goes on past the limit.
  function tooLong(zh, en, size) {
    const limit = sizeText(limits.lineBytes);
    const over = size === null ? null : sizeText(size);
    return refusal(`${zh}${over ? `有 ${over.zh}，` : ''}超過網頁能轉換的 ${limit.zh}，無法轉換；請用 addrconv 命令列程式。`,
                   `${en} is ${over ? over.en : 'longer than that'}, more than the ${limit.en} that the page converts; ` +
                   'use the addrconv filter instead.');
  }

  // Refuses the block [start, end) of whole lines when a line in it is
  // longer than limits.lineBytes, naming the line.
  function checkLines(bytes, start, end) {
    if (end - start <= limits.lineBytes) return;
    for (let at = start; at < end;) {
      const nl = bytes.indexOf(10, at);
      const stop = nl < 0 || nl >= end ? end : nl + 1;
      if (stop - at > limits.lineBytes) {
        const line = countNewlines(bytes.subarray(0, at)) + 1;
        throw tooLong(`第 ${formatCount(line)} 行`, `Line ${formatCount(line)}`, stop - at);
      }
      at = stop;
    }
  }

  function countNewlines(bytes) {
    let n = 0;
    for (let i = bytes.indexOf(10); i >= 0; i = bytes.indexOf(10, i + 1)) ++n;
    return n;
  }

  function countLines(bytes) {
    if (bytes.length === 0) return 0;
    let n = 0;
    for (let i = bytes.indexOf(10); i >= 0; i = bytes.indexOf(10, i + 1)) ++n;
    return bytes[bytes.length - 1] === 10 ? n : n + 1;
  }

  // What a text area shows of `bytes`: its first kShownLines lines, and no
  // more than kShownBytes of them (a single line may be megabytes long);
  // whole says whether that is all.
  function shownPart(bytes) {
    let end = 0;
    for (let i = 0; i < kShownLines && end < bytes.length && end <= kShownBytes; ++i) {
      const nl = bytes.indexOf(10, end);
      end = nl < 0 ? bytes.length : nl + 1;
    }
    if (end > kShownBytes) end = kShownBytes;
    return { bytes: bytes.subarray(0, end), whole: end >= bytes.length };
  }

  // Decodes the part shown; a character cut at its end is left out.
  function decodeShown(shown, encoding) {
    if (shown.whole) return decode(shown.bytes, encoding);
    return new TextDecoder(encoding).decode(shown.bytes, { stream: true });
  }

  // The end of the block that starts at `start`: just past a line break near
  // limits.blockBytes on, or the end of the text.
  function blockEnd(bytes, start) {
    if (bytes.length - start <= limits.blockBytes) return bytes.length;
    const nl = bytes.lastIndexOf(10, start + limits.blockBytes - 1);
    if (nl >= start) return nl + 1;
    const next = bytes.indexOf(10, start + limits.blockBytes);
    return next < 0 ? bytes.length : next + 1;
  }

  function yieldToBrowser() {
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  function concat(chunks, total) {
    if (chunks.length === 1) return chunks[0];
    const all = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) { all.set(c, at); at += c.length; }
    return all;
  }

  function formatCount(n) { return n.toLocaleString('en-US'); }

  // A table: the header row, then blocks of whole records, each cut where the
  // records reader says a record ends (a quoted field may hold line breaks).
  // Only the chosen column is converted. Returns the warnings for the status
  // line, the number of '\n' in the table, its rows and how many fields
  // changed, or null when a newer conversion took over.
  async function convertTable(table, converter, emit, pause) {
    const bytes = table.bytes;
    const format = table.format === 'tsv' ? 1 : 0;
    const add = ui.addColumn.checked ? 1 : 0;
    const start = ui.hasHeader.checked ? table.headerEnd : table.bomLength;
    if (ui.hasHeader.checked) {
      const source = table.nameBytes[table.column] || new Uint8Array(0);  // an empty file has no names
      const name = concat([source, kAddedSuffix], source.length + kAddedSuffix.length);
      emit(engine.transformHeader(format, table.column, add, name, bytes.subarray(0, start)));
    } else {
      emit(bytes.slice(0, start));
    }
    const reports = [];
    const headerNewlines = countNewlines(bytes.subarray(0, start));
    let line = headerNewlines + 1;  // where the next block starts
    const block = (from, to) => {
      if (to - from > limits.lineBytes) {
        throw tooLong(`第 ${formatCount(line)} 行起的一段資料`, `The block of records from line ${formatCount(line)}`, to - from);
      }
      emit(engine.transformBlock(converter, format, table.column, add, bytes.subarray(from, to)));
      const r = engine.report();
      reports.push({ ...r, line });
      line += r.newlines;
    };
    const reader = engine.boundaries(format);
    try {
      reader.feed(bytes.subarray(0, start));
      let blockStart = start;
      for (let fed = start; fed < bytes.length;) {
        const pieceEnd = Math.min(bytes.length, fed + limits.blockBytes);
        const end = reader.feed(bytes.subarray(fed, pieceEnd));
        if (end >= 0 && fed + end > blockStart) {
          block(blockStart, fed + end);
          blockStart = fed + end;
        }
        fed = pieceEnd;
        if (!await pause(blockStart)) return null;
      }
      if (blockStart < bytes.length) block(blockStart, bytes.length);
    } finally {
      reader.close();
    }
    // The header row is neither a row nor a change.
    const rows = reports.reduce((n, r) => n + r.records, 0);
    const changed = reports.reduce((n, r) => n + r.changed, 0);
    return { warnings: tableWarnings(reports), newlines: line - 1, rows, changed };
  }

  function tableWarnings(reports) {
    const warnings = [];
    const short = reports.reduce((n, r) => n + r.shortRows, 0);
    if (short > 0) {
      const first = reports.find((r) => r.shortRows > 0);
      const at = first.line + first.firstShortLine - 1;
      warnings.push(`${formatCount(short)} 列沒有這個欄位，照原樣保留（第一個在第 ${at} 行）。 ` +
                    `${formatCount(short)} row${short === 1 ? ' lacks' : 's lack'} the column and ` +
                    `${short === 1 ? 'was' : 'were'} copied unchanged (the first on line ${at}).`);
    }
    const open = reports.find((r) => r.openQuote);
    if (open) {
      const at = open.line + open.openQuoteLine - 1;
      warnings.push(`第 ${at} 行開始的引號沒有結束，之後照原樣保留。 ` +
                    `The quote opened on line ${at} never closes; the rest was copied unchanged.`);
    }
    const kept = reports.reduce((n, r) => n + r.keptFields, 0);
    if (kept > 0) {
      warnings.push(`${formatCount(kept)} 個欄位轉換後會破壞表格，照原樣保留。 ` +
                    `${formatCount(kept)} field${kept === 1 ? '' : 's'} kept as written, ` +
                    'since the converted text would break the table.');
    }
    return warnings;
  }

  // A pause between blocks of work: once a slice has run limits.sliceMs it
  // gives the browser a turn, and after limits.progressAfterMs it shows how
  // far `label` has come. Resolves false when a newer job has taken over.
  function slicer(job, total, label) {
    const started = performance.now();
    let sliceStart = started;
    return async (done) => {
      if (done >= total || performance.now() - sliceStart < limits.sliceMs) return job === state.job;
      if (performance.now() - started >= limits.progressAfterMs) {
        ui.progress.hidden = false;
        ui.progress.value = done / total;
        setStatus(`${label.zh}… ${Math.floor(100 * done / total)}%  ${label.en}…`);
      }
      await yieldToBrowser();
      sliceStart = performance.now();
      return job === state.job;
    };
  }

  // The result that Copy and Download give, or none: they are off while
  // there is none, so that they never hand over an older result.
  function setResult(result) {
    state.result = result;
    ui.copy.disabled = !result;
    ui.download.disabled = !result;
    updateBom();
  }

  function finishRun() {
    state.conversions += 1;
    document.documentElement.dataset.conversions = String(state.conversions);
    delete document.documentElement.dataset.busy;
  }

  // Whatever went wrong shows on the page: the result, its trace and the
  // progress go, and the status line says what happened. An engine that
  // failed may be left broken and is replaced at the next conversion.
  function fail(error) {
    if (!(error instanceof Refusal)) {
      dropEngine();
      console.error(error);
    }
    setResult(null);
    ui.output.value = '';
    ui.trace.textContent = '';
    ui.traceLine.textContent = '';
    ui.progress.hidden = true;
    let message = error instanceof Error ? error.message : String(error);
    if (!(error instanceof Refusal)) {
      // The C++ library throws a number (where its exception is) when its
      // memory will not grow; nothing else in the engine throws.
      const what = typeof error === 'number' || error instanceof EngineFailure ?
        ['記憶體不足', `out of memory${error instanceof EngineFailure ? ` (${error.message})` : ''}`] :
        [message, message];
      message = `轉換失敗（${what[0]}），沒有結果；請再試一次，或用 addrconv 命令列程式。 ` +
        `The conversion failed (${what[1]}) and there is no result; try again, or use the addrconv filter.`;
    }
    setStatus(message, true);
    window.addrconvLastRun = { failed: true, finished: performance.now() };
    finishRun();
  }

  // Runs a step of the page that uses the engine (the engine started if it
  // is not), any failure shown; false when it failed.
  async function guarded(step) {
    try {
      await ensureEngine();
      await step();
      return true;
    } catch (error) {
      fail(error);
      return false;
    }
  }

  // Converts the whole input in blocks, giving the browser a turn between
  // them so that the page stays responsive; a newer conversion stops it.
  // The work stays on the page's own thread: the engine converts 100,000
  // addresses in about a tenth of a second, and Chromium refuses to start a
  // Worker from a script file when the page is opened as file://, where this
  // page must work.
  async function convertAll() {
    const job = ++state.job;
    clearTimeout(state.typingTimer);
    document.documentElement.dataset.busy = '1';
    setResult(null);
    try {
      await convertJob(job);
    } catch (error) {
      if (job === state.job) fail(error);
    }
  }

  async function convertJob(job) {
    await ensureEngine();
    if (job !== state.job) return;
    const { bytes, encoding } = currentInput();
    const converter = currentConverter(encoding);
    const started = performance.now();
    const chunks = [];
    let total = 0;
    const emit = (out) => { chunks.push(out); total += out.length; };
    const pause = slicer(job, bytes.length, { zh: '轉換中', en: 'Converting' });
    const table = state.held && state.held.format !== 'lines' ? state.held : null;
    let warnings = [];
    if (state.held && state.held.malformed > 0) {
      const name = encoding === 'big5' ? 'Big5' : 'UTF-8';
      warnings.push(`檔案裡有 ${formatCount(state.held.malformed)} 個不是 ${name} 的位元組，照原樣保留。 ` +
                    `${formatCount(state.held.malformed)} byte${state.held.malformed === 1 ? ' is' : 's are'} ` +
                    `not ${name} and ${state.held.malformed === 1 ? 'was' : 'were'} kept as written.`);
    }
    let newlines = 0;
    let changed = 0;
    let rows = 0;
    if (table) {
      const done = await convertTable(table, converter, emit, pause);
      if (done === null) return;
      warnings.push(...done.warnings);
      newlines = done.newlines;
      rows = done.rows;
      changed = done.changed;
    } else {
      for (let start = 0; start < bytes.length;) {
        const end = blockEnd(bytes, start);
        checkLines(bytes, start, end);
        const block = engine.convertLines(converter, bytes.subarray(start, end));
        emit(block.out);
        newlines += block.newlines;
        changed += block.changed;
        start = end;
        if (!await pause(start)) return;
      }
    }
    const result = concat(chunks, total);
    const shown = shownPart(result);
    ui.output.value = decodeShown(shown, encoding);
    const ms = performance.now() - started;
    ui.progress.hidden = true;
    const lines = newlines + (bytes.length > 0 && bytes[bytes.length - 1] !== 10 ? 1 : 0);
    if (state.held && !state.held.whole) {
      ui.heldNote.textContent = `共 ${formatCount(lines)} 行，這裡只顯示開頭。 ` +
        `${formatCount(lines)} lines; the start is shown.`;
    }
    let source = '';
    if (state.held && state.held.name) {
      source = `${state.held.name}（${state.held.encoding === 'big5' ? 'Big5' : 'UTF-8'}）`;
    }
    let note = '';
    if (!shown.whole) {
      note = ' 結果只顯示開頭，「複製」和「下載」是全部。 The result shows its start; Copy and Download give all.';
    }
    if (!state.held && state.editedFrom === 'big5') {
      note += ' 編輯過的 Big5 檔以 UTF-8 轉換和下載。 The edited Big5 file is converted and downloaded as UTF-8.';
    }
    const seconds = ms < 10 ? ['不到 0.01 秒', 'under 0.01 s'] :
      [`${(ms / 1000).toFixed(2)} 秒`, `${(ms / 1000).toFixed(2)} s`];
    // What changed, as many lines or as many fields of the column.
    let done;
    if (table) {
      source += `，${table.format.toUpperCase()} 欄位「${table.names[table.column]}」`;
      done = [`已轉換 ${formatCount(rows)} 列（改了 ${formatCount(changed)} 個欄位）`,
              `Converted ${formatCount(rows)} row${rows === 1 ? '' : 's'} ` +
              `(${formatCount(changed)} field${changed === 1 ? '' : 's'} changed)`];
    } else {
      done = [`已轉換 ${formatCount(lines)} 行（改了 ${formatCount(changed)} 行）`,
              `Converted ${formatCount(lines)} line${lines === 1 ? '' : 's'} (${formatCount(changed)} changed)`];
    }
    setStatus(`${source}${done[0]}，用了${seconds[0]}。 ${done[1]} in ${seconds[1]}.` + note +
              warnings.map((w) => ` ${w}`).join(''), warnings.length > 0);
    updateTrace();
    setResult({ bytes: result, encoding, text: null });
    window.addrconvLastRun = { lines, rows, changed, ms, bytes: bytes.length, finished: performance.now() };
    finishRun();
  }

  function scheduleConversion() {
    clearTimeout(state.typingTimer);
    if (ui.input.value.length < kTypingLongInput) {
      convertAll();
    } else {
      ++state.job;  // a running conversion of the older text stops
      state.typingTimer = setTimeout(convertAll, kTypingPauseMs);
    }
  }

  // Line `index` of `bytes` without its terminator, or null past the last
  // line (a final terminator starts no line of its own).
  function lineAt(bytes, index) {
    let start = 0;
    for (let i = 0; i < index; ++i) {
      const nl = bytes.indexOf(10, start);
      if (nl < 0 || nl + 1 === bytes.length) return null;
      start = nl + 1;
    }
    let end = bytes.indexOf(10, start);
    if (end < 0) end = bytes.length;
    if (end > start && bytes[end - 1] === 13) --end;
    return bytes.subarray(start, end);
  }

  function lineOfCaret(textarea) {
    const text = textarea.value;
    const caret = Math.min(textarea.selectionStart, text.length);
    let n = 0;
    for (let i = text.indexOf('\n'); i >= 0 && i < caret; i = text.indexOf('\n', i + 1)) ++n;
    return n;
  }

  // The trace of the picked line, as the window's memo shows it.
  function updateTrace() {
    const { bytes, encoding } = currentInput();
    let index = state.pickedLine;
    let line;
    let where = '';
    const table = state.held && state.held.format !== 'lines' ? state.held : null;
    if (table) {
      // The chosen field of the record on the picked line.
      const start = ui.hasHeader.checked ? table.headerEnd : table.bomLength;
      const headerLines = countNewlines(bytes.subarray(0, start));
      const found = engine.fieldOnLine(table.format === 'tsv' ? 1 : 0, table.column,
                                       bytes.subarray(start), Math.max(1, index + 1 - headerLines));
      line = found.content;
      if (found.line > 0) index = found.line - 1 + headerLines;
      where = `，「${table.names[table.column]}」`;
    } else {
      line = lineAt(bytes, index);
      if (line === null) {
        index = Math.max(0, countLines(bytes) - 1);
        line = lineAt(bytes, index);
      }
    }
    if (line.length > limits.traceBytes) {
      const size = sizeText(line.length);
      ui.trace.textContent = `這一行有 ${size.zh}，太長，不顯示轉換過程。 This line is ${size.en}, too long to trace.`;
    } else {
      const traced = engine.convertTraced(currentConverter(encoding), line);
      let text = traced.lines.map((l) => decode(l, encoding)).join('\n');
      if (traced.leftOut > 0) text += `\n（以下省略 ${traced.leftOut} 行）`;
      ui.trace.textContent = text;
    }
    ui.traceLine.textContent = `第 ${index + 1} 行${where} · line ${index + 1}`;
    ui.tracePick.value = String(index + 1);
  }

  // Traces the picked line of the shown result; a conversion still running
  // traces it when it ends.
  function tracePicked() {
    if (!state.result || !engine) return;
    try {
      updateTrace();
    } catch (error) {
      ++state.job;  // the engine goes, and with it any conversion using it
      fail(error);
    }
  }

  function pickLine(textarea) {
    const line = lineOfCaret(textarea);
    if (line !== state.pickedLine) {
      state.pickedLine = line;
      tracePicked();
    }
  }

  // A name for the download next to the input's: list.csv gives
  // list-converted.csv.
  function downloadName() {
    const name = state.held && state.held.name ? state.held.name : state.typedName;
    if (!name) return 'addresses-converted.txt';
    const dot = name.lastIndexOf('.');
    return dot > 0 ? `${name.slice(0, dot)}-converted${name.slice(dot)}` : `${name}-converted`;
  }

  function updateDownloadName() {
    ui.downloadName.textContent = downloadName();
  }

  // A UTF-8 download begins with a byte-order mark when the box says so, as
  // Excel on Windows needs to read it as UTF-8 and not as the system's code
  // page; Big5 has no such mark.
  const kBom = new Uint8Array([0xEF, 0xBB, 0xBF]);
  const hasBom = (bytes) => bytes.length >= 3 && bytes[0] === 0xEF && bytes[1] === 0xBB && bytes[2] === 0xBF;

  function downloadParts() {
    const { bytes, encoding } = state.result;
    if (encoding !== 'utf-8' || ui.bom.checked === hasBom(bytes)) return [bytes];
    return ui.bom.checked ? [kBom, bytes] : [bytes.subarray(kBom.length)];
  }

  function updateBom() {
    ui.bom.disabled = Boolean(state.result) && state.result.encoding !== 'utf-8';
  }

  function download() {
    if (!state.result) return;
    const blob = new Blob(downloadParts(), { type: `text/plain;charset=${state.result.encoding}` });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = downloadName();
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function resultText() {
    if (!state.result) return '';
    state.result.text ??= decode(state.result.bytes, state.result.encoding);
    return state.result.text;
  }

  async function copy() {
    const text = resultText();
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      // Without the asynchronous clipboard (an older browser, a page that is
      // not focused), the copy command still works, fed the whole result
      // rather than the lines the text area shows.
      const feed = (event) => {
        event.clipboardData.setData('text/plain', text);
        event.preventDefault();
      };
      document.addEventListener('copy', feed);
      document.execCommand('copy');
      document.removeEventListener('copy', feed);
    }
    setStatus('已複製結果。 Result copied.');
  }

  // Bytes that do not fit `encoding`, counted in blocks of whole lines (a
  // line break is a character of its own in both encodings), so that the
  // module never holds a whole large file, the page answering between
  // blocks. null when a newer job took over.
  async function countMalformed(encoding, bytes, pause) {
    let count = 0;
    for (let start = 0; start < bytes.length;) {
      const end = blockEnd(bytes, start);
      checkLines(bytes, start, end);
      count += engine.malformed(encoding, bytes.subarray(start, end));
      start = end;
      if (!await pause(start)) return null;
    }
    return count;
  }

  // Which encoding a file is in: the chosen one, or the one with fewer bytes
  // that do not fit it, UTF-8 on a tie (an ASCII file fits both). Resolves
  // to { encoding, malformed: how many bytes do not fit it }, or null when a
  // newer job took over.
  async function fileEncoding(bytes, job) {
    const chosen = ui.encoding.value;
    const pause = slicer(job, bytes.length, { zh: '檢查編碼', en: 'Checking the encoding' });
    const count = async (encoding) => {
      const malformed = await countMalformed(encoding, bytes, pause);
      return malformed === null ? null : { encoding, malformed };
    };
    if (chosen !== 'auto') return count(chosen);
    const utf8 = await count('utf-8');
    if (utf8 === null || utf8.malformed === 0) return utf8;
    const big5 = await count('big5');
    if (big5 === null) return null;
    return big5.malformed < utf8.malformed ? big5 : utf8;
  }

  // Opens a file: its encoding found, then converted. A file that cannot be
  // read or converted leaves no result behind, so that Download never saves
  // an older result under the new file's name.
  async function openFile(file) {
    const job = ++state.job;
    document.documentElement.dataset.busy = '1';
    setResult(null);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (job !== state.job) return;
      // Excel's "Unicode text" is UTF-16, which the engine does not read; its
      // bytes taken for UTF-8 or Big5 would come back garbled.
      if (bytes.length >= 2 && ((bytes[0] === 0xFF && bytes[1] === 0xFE) || (bytes[0] === 0xFE && bytes[1] === 0xFF))) {
        throw refusal(`${file.name} 是 UTF-16 檔，無法轉換；請另存為 UTF-8（如「CSV UTF-8」）或 Big5。`,
                      `${file.name} is UTF-16, which cannot be converted; save it as UTF-8 (such as "CSV UTF-8") or Big5.`);
      }
      await ensureEngine();
      const found = await fileEncoding(bytes, job);
      if (found === null) return;
      hold({ name: file.name, bytes, ...found, format: formatOfName(file.name) });
      state.typedName = file.name;
      ui.bom.checked = hasBom(bytes);
      updateDownloadName();
    } catch (error) {
      if (job === state.job) fail(error);
      return;
    }
    await convertAll();
  }

  async function changeEncoding() {
    if (!state.held || !state.held.name) return;
    const job = ++state.job;
    document.documentElement.dataset.busy = '1';
    setResult(null);
    const ok = await guarded(async () => {
      const found = await fileEncoding(state.held.bytes, job);
      if (found === null) return;
      Object.assign(state.held, found);
      readTable();
      showHeld();
    });
    if (ok && job === state.job) await convertAll();
  }

  // Lets the page hold the text and shows it, or its first lines when it is
  // long; a text area showing only part of the text cannot be edited.
  function hold(held) {
    state.held = held;
    state.editedFrom = null;
    state.pickedLine = 0;
    readTable();
    showHeld();
  }

  // A file's format from its name: .csv, .tsv and .tab are tables.
  function formatOfName(name) {
    const ext = (name || '').toLowerCase().split('.').pop();
    return ext === 'csv' ? 'csv' : ext === 'tsv' || ext === 'tab' ? 'tsv' : 'lines';
  }

  // Reads the header of a held table and offers its columns, the address
  // column chosen when a name says so.
  function readTable() {
    const held = state.held;
    ui.tableBar.hidden = !held || !held.name;
    if (!held) return;
    ui.fileName.textContent = held.name || '';
    ui.format.value = held.format;
    ui.columns.hidden = held.format === 'lines';
    if (held.format === 'lines') return;
    const header = engine.readHeader(held.format === 'tsv' ? 1 : 0, held.bytes);
    held.headerEnd = header.end;
    held.bomLength = header.bomLength;
    held.nameBytes = header.names;
    const withHeader = ui.hasHeader.checked;
    held.names = header.names.map((n, i) => (withHeader ? decode(n, held.encoding) : `第 ${i + 1} 欄`));
    if (held.names.length === 0) held.names = ['第 1 欄'];
    if (!(held.column < held.names.length)) {
      const guess = withHeader ? held.names.findIndex((n) => /地址|住址|通訊處|address|addr/i.test(n)) : -1;
      held.column = Math.max(0, guess);
    }
    ui.column.replaceChildren(...held.names.map((n, i) => new Option(
      withHeader ? `${i + 1}. ${n}` : `第 ${i + 1} 欄 column ${i + 1}`, String(i))));
    ui.column.value = String(held.column);
  }

  function showHeld() {
    const held = state.held;
    const shown = shownPart(held.bytes);
    held.whole = shown.whole;
    ui.input.value = decodeShown(shown, held.encoding);
    ui.input.readOnly = !shown.whole;
    ui.input.setSelectionRange(0, 0);
    ui.input.scrollTop = 0;
    ui.heldBar.hidden = shown.whole;
    // The count of lines follows with the conversion.
    ui.heldNote.textContent = '這裡只顯示開頭。 The start is shown.';
  }

  function clearInput() {
    state.held = null;
    state.typedBytes = null;
    state.typedName = null;
    state.editedFrom = null;
    state.pickedLine = 0;
    ui.input.readOnly = false;
    ui.input.value = '';
    ui.heldBar.hidden = true;
    ui.tableBar.hidden = true;
    updateDownloadName();
    convertAll();
    ui.input.focus();
  }

  // A paste that would make the list too long to show stays with the page
  // instead of going into the text area.
  function paste(event) {
    const pasted = event.clipboardData && event.clipboardData.getData('text/plain');
    // Into a text area that shows only part of the text, nothing is pasted.
    if (!pasted || (state.held && !state.held.whole)) return;
    const value = ui.input.value;
    let text = value.slice(0, ui.input.selectionStart) + pasted + value.slice(ui.input.selectionEnd);
    let lines = 0;
    for (let i = text.indexOf('\n'); i >= 0 && lines <= kShownLines; i = text.indexOf('\n', i + 1)) ++lines;
    // A UTF-8 character takes at most three bytes per UTF-16 unit.
    if (lines <= kShownLines && 3 * text.length <= kShownBytes) return;
    event.preventDefault();
    // As the text area would: line breaks become "\n".
    if (text.includes('\r')) text = text.replace(/\r\n?/g, '\n');
    holdPasted(text);
  }

  // Encodes a long paste in slices, the page answering between them.
  async function holdPasted(text) {
    const job = ++state.job;
    document.documentElement.dataset.busy = '1';
    const encoder = new TextEncoder();
    const parts = [];
    let total = 0;
    const started = performance.now();
    let sliceStart = started;
    for (let at = 0; at < text.length;) {
      let end = Math.min(text.length, at + kEncodeSlice);
      // Never between the two halves of a surrogate pair.
      if (end < text.length && (text.charCodeAt(end - 1) & 0xFC00) === 0xD800) --end;
      const part = encoder.encode(text.slice(at, end));
      parts.push(part);
      total += part.length;
      at = end;
      if (at < text.length && performance.now() - sliceStart >= limits.sliceMs) {
        if (performance.now() - started >= limits.progressAfterMs) {
          ui.progress.hidden = false;
          ui.progress.value = at / text.length;
          setStatus(`讀取中… ${Math.floor(100 * at / text.length)}%  Reading…`);
        }
        await yieldToBrowser();
        if (job !== state.job) return;
        sliceStart = performance.now();
      }
    }
    hold({ name: null, bytes: concat(parts, total), encoding: 'utf-8', format: 'lines' });
    await convertAll();
  }

  function bind() {
    ui.input.addEventListener('paste', paste);
    ui.input.addEventListener('input', () => {
      state.typedBytes = null;
      if (state.held) {
        // Once edited, the text area is what gets converted, as UTF-8, a
        // line at a time.
        state.editedFrom = state.held.encoding;
        state.held = null;
        ui.tableBar.hidden = true;
      }
      state.pickedLine = Math.min(state.pickedLine, lineOfCaret(ui.input));
      scheduleConversion();
    });
    for (const type of ['click', 'keyup', 'select']) {
      ui.input.addEventListener(type, () => pickLine(ui.input));
      ui.output.addEventListener(type, () => pickLine(ui.output));
    }
    ui.convert.addEventListener('click', convertAll);
    ui.keepFront.addEventListener('change', convertAll);
    ui.literal.addEventListener('change', convertAll);
    ui.reading.addEventListener('change', convertAll);
    ui.copy.addEventListener('click', copy);
    ui.download.addEventListener('click', download);
    ui.file.addEventListener('change', () => {
      if (ui.file.files.length > 0) openFile(ui.file.files[0]);
      ui.file.value = '';
    });
    ui.encoding.addEventListener('change', changeEncoding);
    ui.format.addEventListener('change', async () => {
      if (!state.held) return;
      state.held.format = ui.format.value;
      state.held.column = undefined;
      if (await guarded(readTable)) convertAll();
    });
    ui.column.addEventListener('change', () => {
      state.held.column = Number(ui.column.value);
      convertAll();
    });
    ui.hasHeader.addEventListener('change', async () => {
      if (await guarded(readTable)) convertAll();
    });
    ui.addColumn.addEventListener('change', convertAll);
    ui.clear.addEventListener('click', clearInput);
    ui.tracePick.addEventListener('change', () => {
      const line = Math.max(1, Math.floor(Number(ui.tracePick.value)) || 1);
      state.pickedLine = line - 1;
      tracePicked();
    });

    // A file dropped anywhere on the page opens; the browser must not
    // navigate to it instead.
    document.addEventListener('dragover', (e) => {
      e.preventDefault();
      ui.inputPane.classList.add('dropping');
    });
    document.addEventListener('dragleave', (e) => {
      if (e.relatedTarget === null) ui.inputPane.classList.remove('dropping');
    });
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      ui.inputPane.classList.remove('dropping');
      const files = e.dataTransfer && e.dataTransfer.files;
      if (files && files.length > 0) openFile(files[0]);
    });
  }

  async function start() {
    try {
      await ensureEngine();
    } catch (e) {
      setStatus(`無法載入轉換程式：${e} The converter could not be loaded.`, true);
      return;
    }
    bind();
    ui.input.value = engine.sample();
    state.typedBytes = null;
    updateDownloadName();
    await convertAll();
    document.documentElement.dataset.ready = '1';
  }

  start();
})();
