// The conversion, between the page and the engine: cuts an input into
// blocks of whole lines or records, hands them to the engine with the page
// answering between blocks, finds a file's encoding and the line to trace,
// and refuses what the engine could not hold. It knows nothing of the
// page's elements: the page passes its choices in.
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

// The page declines an input before the engine sees it; the message is
// what the status line says.
class Refusal extends Error {}

const AddrconvConvert = (() => {
  const limits = addrconvTuning;
  // What a converted copy of a column is called in the header row: its
  // name and this, ASCII so that it reads the same in UTF-8 and Big5.
  const kAddedSuffix = new TextEncoder().encode(' (ASCII)');

  const refusal = (zh, en) => new Refusal(`${zh} ${en}`);

  function formatCount(n) { return n.toLocaleString('en-US'); }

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

  // The end of the block that starts at `start`: just past a line break near
  // limits.blockBytes on, or the end of the text.
  function blockEnd(bytes, start) {
    if (bytes.length - start <= limits.blockBytes) return bytes.length;
    const nl = bytes.lastIndexOf(10, start + limits.blockBytes - 1);
    if (nl >= start) return nl + 1;
    const next = bytes.indexOf(10, start + limits.blockBytes);
    return next < 0 ? bytes.length : next + 1;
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

  // Lines: blocks of whole lines, each converted as a whole. `emit` takes
  // each block's result, `pause` comes between blocks (see convertTable).
  // Returns { newlines, changed }, or null when a newer conversion took over.
  async function convertLines(engine, converter, bytes, emit, pause) {
    let newlines = 0;
    let changed = 0;
    for (let start = 0; start < bytes.length;) {
      const end = blockEnd(bytes, start);
      checkLines(bytes, start, end);
      const block = engine.convertLines(converter, bytes.subarray(start, end));
      emit(block.out);
      newlines += block.newlines;
      changed += block.changed;
      start = end;
      if (!await pause(start)) return null;
    }
    return { newlines, changed };
  }

  // The engine's code of a table's format: TSV 1, and 2 for Big5, where the
  // bytes of a UTF-8 byte-order mark are characters of the text.
  const formatCode = (table) =>
    (table.format === 'tsv' ? 1 : 0) | (table.encoding === 'big5' ? 2 : 0);

  // The header row of a held table ({ bytes, format }), refused when it goes
  // on past the longest record converted.
  function readHeader(engine, table) {
    const header = engine.readHeader(formatCode(table), table.bytes, limits.lineBytes);
    if (header === null) throw tooLong('標題列', 'The header row', null);
    return header;
  }

  // A table ({ bytes, format, column, headerEnd, bomLength, nameBytes }):
  // the header row, then blocks of whole records, each cut where the records
  // reader says a record ends (a quoted field may hold line breaks). Only
  // the chosen column is converted, in place or (`add`) into a new one.
  // `pause(done)` comes between blocks and resolves false when a newer
  // conversion took over. Returns the warnings for the status line, the
  // number of '\n' in the table, its rows and how many fields changed, or
  // null when a newer conversion took over.
  async function convertTable(engine, table, { hasHeader, add }, converter, emit, pause) {
    const bytes = table.bytes;
    const format = formatCode(table);
    const addCode = add ? 1 : 0;
    const start = hasHeader ? table.headerEnd : table.bomLength;
    if (hasHeader) {
      const source = table.nameBytes[table.column] || new Uint8Array(0);  // an empty file has no names
      const name = concatBytes([source, kAddedSuffix], source.length + kAddedSuffix.length);
      emit(engine.transformHeader(format, table.column, addCode, name, bytes.subarray(0, start)));
    } else {
      emit(bytes.slice(0, start));
    }
    const reports = [];
    const headerNewlines = countNewlines(bytes.subarray(0, start));
    let line = headerNewlines + 1;  // where the next block starts
    const block = (from, to) => {
      if (to - from > limits.lineBytes) {
        throw tooLong(`第 ${formatCount(line)} 行起的一段資料`,
                      `The block of records from line ${formatCount(line)}`, to - from);
      }
      emit(engine.transformBlock(converter, format, table.column, addCode, bytes.subarray(from, to)));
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

  // Bytes that do not fit `encoding`, counted in blocks of whole lines (a
  // line break is a character of its own in both encodings), so that the
  // module never holds a whole large file, with `pause` between blocks.
  // null when a newer job took over.
  async function countMalformed(engine, encoding, bytes, pause) {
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

  // Which encoding a file is in: `chosen`, or for 'auto' the one with fewer
  // bytes that do not fit it, UTF-8 on a tie (an ASCII file fits both).
  // Resolves to { encoding, malformed: how many bytes do not fit it }, or
  // null when a newer job took over.
  async function fileEncoding(engine, bytes, chosen, pause) {
    const count = async (encoding) => {
      const malformed = await countMalformed(engine, encoding, bytes, pause);
      return malformed === null ? null : { encoding, malformed };
    };
    if (chosen !== 'auto') return count(chosen);
    const utf8 = await count('utf-8');
    if (utf8 === null || utf8.malformed === 0) return utf8;
    const big5 = await count('big5');
    if (big5 === null) return null;
    return big5.malformed < utf8.malformed ? big5 : utf8;
  }

  // What the trace of line `index` (0-based) of `bytes` shows: { line: its
  // bytes, index: the line they are on }. In a table, the chosen field of
  // the record on that line; past the end, the last line.
  function tracedLine(engine, bytes, table, hasHeader, index) {
    if (table) {
      const start = hasHeader ? table.headerEnd : table.bomLength;
      const headerLines = countNewlines(bytes.subarray(0, start));
      const found = engine.fieldOnLine(formatCode(table), table.column, bytes.subarray(start),
                                       Math.max(1, index + 1 - headerLines));
      return { line: found.content, index: found.line > 0 ? found.line - 1 + headerLines : index };
    }
    const line = lineAt(bytes, index);
    if (line !== null) return { line, index };
    const last = Math.max(0, countLines(bytes) - 1);
    return { line: lineAt(bytes, last), index: last };
  }

  // The trace of `line` as the window's memo shows it, its lines decoded by
  // `decode`; a line too long to trace says so instead.
  function traceText(engine, converter, line, decode) {
    if (line.length > limits.traceBytes) {
      const size = sizeText(line.length);
      return `這一行有 ${size.zh}，太長，不顯示轉換過程。 This line is ${size.en}, too long to trace.`;
    }
    const traced = engine.convertTraced(converter, line);
    let text = traced.lines.map(decode).join('\n');
    if (traced.leftOut > 0) text += `\n（以下省略 ${traced.leftOut} 行）`;
    return text;
  }

  return Object.freeze({
    formatCount, sizeText, refusal, countNewlines, convertLines, readHeader, convertTable,
    fileEncoding, tracedLine, traceText,
  });
})();
