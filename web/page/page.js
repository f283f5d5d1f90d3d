// The page: reads addresses from the text area or a file, hands their bytes
// to the conversion (convert.js, over the engine in engine.js) and shows what
// comes back. Nothing here converts; it holds the page's elements and its
// state, and answers the user.
'use strict';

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
  const { formatCount, sizeText, refusal } = AddrconvConvert;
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

  // The engine, started on first use and again after it failed.
  let engine = null;
  let starting = null;
  function ensureEngine() {
    starting ||= AddrconvEngine.start().then((started) => {
      engine = started;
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
    editedCr: false,     // whether that file's bytes held carriage returns
    result: null,        // { bytes, encoding } of the last whole conversion
    job: 0,              // bumped for every conversion; an older one stops
    finding: 0,          // the job of a file being read and its encoding found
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

  function yieldToBrowser() {
    return new Promise((resolve) => setTimeout(resolve, 0));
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
        ['記憶體不足', `out of memory${error instanceof EngineFailure ?
          ` (no memory for ${sizeText(error.bytes).en})` : ''}`] :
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
      const done = await AddrconvConvert.convertTable(
        engine, table, { hasHeader: ui.hasHeader.checked, add: ui.addColumn.checked }, converter, emit, pause);
      if (done === null) return;
      warnings.push(...done.warnings);
      newlines = done.newlines;
      rows = done.rows;
      changed = done.changed;
    } else {
      const done = await AddrconvConvert.convertLines(engine, converter, bytes, emit, pause);
      if (done === null) return;
      newlines = done.newlines;
      changed = done.changed;
    }
    const result = concatBytes(chunks, total);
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
    if ((!state.held || state.held.edited) && state.editedFrom === 'big5') {
      note += ' 編輯過的 Big5 檔以 UTF-8 轉換和下載。 The edited Big5 file is converted and downloaded as UTF-8.';
    }
    // A text area keeps "\n" alone for every line break.
    if ((!state.held || state.held.edited) && state.editedCr) {
      note += ' 編輯過的檔，換行一律以 LF 轉換和下載。 The edited file is converted and downloaded with LF line ends.';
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

  // Converts again after an option changed. While a file is being read and
  // its encoding found, that job converts once it is done, with the options
  // as they are then: a conversion started now would stop it, leaving the
  // file unopened or its encoding as it was.
  function reconvert() {
    if (state.finding !== 0 && state.finding === state.job) return;
    convertAll();
  }

  function scheduleConversion() {
    clearTimeout(state.typingTimer);
    if (ui.input.value.length < kTypingLongInput) {
      convertAll();
    } else {
      ++state.job;  // a running conversion of the older text stops
      setResult(null);  // and its result is not the text's any more
      state.typingTimer = setTimeout(convertAll, kTypingPauseMs);
    }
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
    const table = state.held && state.held.format !== 'lines' ? state.held : null;
    const { line, index } = AddrconvConvert.tracedLine(engine, bytes, table, ui.hasHeader.checked,
                                                       state.pickedLine);
    const where = table ? `，「${table.names[table.column]}」` : '';
    ui.trace.textContent = AddrconvConvert.traceText(engine, currentConverter(encoding), line,
                                                     (l) => decode(l, encoding));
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
    let text;
    try {
      text = resultText();
    } catch (error) {
      // Past about 500 million characters a browser cannot make the text
      // a string; the bytes still download.
      setStatus(`結果太大，無法複製（${error.message}）；請用「下載」。 ` +
                `The result is too large to copy (${error.message}); use Download.`, true);
      return;
    }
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
      let copied = false;
      try {
        copied = document.execCommand('copy');
      } finally {
        document.removeEventListener('copy', feed);
      }
      // The browser may refuse both (no click to answer, a policy): the
      // clipboard then holds what it held before.
      if (!copied) {
        setStatus('瀏覽器不允許複製，剪貼簿沒有改變；請再按一次「複製」，或用「下載」。 ' +
                  'The browser did not allow the copy and the clipboard is unchanged; click Copy again, or use Download.',
                  true);
        return;
      }
    }
    setStatus('已複製結果。 Result copied.');
  }

  // The file's encoding, as chosen or found, with the page answering while
  // it is counted; null when a newer job took over.
  function fileEncoding(bytes, job) {
    const pause = slicer(job, bytes.length, { zh: '檢查編碼', en: 'Checking the encoding' });
    return AddrconvConvert.fileEncoding(engine, bytes, ui.encoding.value, pause);
  }

  // Opens a file: its encoding found, then converted. A file that cannot be
  // read or converted leaves no result behind, so that Download never saves
  // an older result under the new file's name.
  async function openFile(file) {
    const job = ++state.job;
    state.finding = job;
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
      // Text in UTF-8 or Big5 holds no zero byte; UTF-16 without its mark,
      // a spreadsheet's own file or a picture do, and would come back as
      // garbage under the converted file's name.
      const zero = bytes.indexOf(0);
      if (zero >= 0) {
        throw refusal(`${file.name} 不是文字檔（第 ${formatCount(zero + 1)} 個位元組是 0），無法轉換；請另存為 UTF-8 或 Big5 的文字檔。`,
                      `${file.name} is not a text file (byte ${formatCount(zero + 1)} is 0), which cannot be converted; ` +
                      'save it as UTF-8 or Big5 text.');
      }
      await ensureEngine();
      const found = await fileEncoding(bytes, job);
      if (found === null) return;
      hold({ name: file.name, bytes, ...found, format: formatOfName(file.name) });
      state.typedName = file.name;
      ui.bom.checked = hasBom(bytes);
      updateDownloadName();
    } catch (error) {
      if (job !== state.job) return;
      fail(error);
      // The earlier file is still held, and Convert converts it: its name
      // left on the page unexplained would pass for the refused file's.
      if (state.held && state.held.name) {
        setStatus(`${ui.status.textContent} 仍保留 ${state.held.name}。 The page kept ${state.held.name}.`, true);
      }
      return;
    } finally {
      if (state.finding === job) state.finding = 0;
    }
    await convertAll();
  }

  async function changeEncoding() {
    if (!state.held || !state.held.name || state.held.edited) return;
    const job = ++state.job;
    state.finding = job;
    document.documentElement.dataset.busy = '1';
    setResult(null);
    const ok = await guarded(async () => {
      const found = await fileEncoding(state.held.bytes, job);
      if (found === null) return;
      Object.assign(state.held, found);
      readHeldTable();
      showHeld();
    });
    if (state.finding === job) state.finding = 0;
    if (ok && job === state.job) await convertAll();
  }

  // Lets the page hold the text and shows it, or its first lines when it is
  // long; a text area showing only part of the text cannot be edited.
  function hold(held) {
    state.held = held;
    if (!held.edited) {
      state.editedFrom = null;
      state.editedCr = false;
    }
    state.pickedLine = 0;
    readHeldTable();
    showHeld();
  }

  // readTable(), and when the table cannot be read (its header row too
  // long), nothing held and nothing shown: the text before it left in the
  // text area would be taken for the refused file's.
  function readHeldTable() {
    try {
      readTable();
    } catch (error) {
      state.held = null;
      ui.input.value = '';
      ui.input.readOnly = false;
      ui.heldBar.hidden = true;
      ui.tableBar.hidden = true;
      updateDownloadName();
      throw error;
    }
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
    // An edited table is the text area's UTF-8, no longer the file's bytes.
    ui.encoding.disabled = Boolean(held.edited);
    ui.fileName.textContent = held.name || '';
    ui.format.value = held.format;
    ui.columns.hidden = held.format === 'lines';
    if (held.format === 'lines') return;
    const header = AddrconvConvert.readHeader(engine, held);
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
    held.firstLine = firstLine(ui.input.value);
    ui.input.readOnly = !shown.whole;
    ui.input.setSelectionRange(0, 0);
    ui.input.scrollTop = 0;
    ui.heldBar.hidden = shown.whole;
    // The count of lines follows with the conversion.
    ui.heldNote.textContent = '這裡只顯示開頭。 The start is shown.';
  }

  const firstLine = (text) => {
    const end = text.indexOf('\n');
    return end < 0 ? text : text.slice(0, end);
  };

  // What the held file was, once it is edited into the text area's text:
  // noted the first time only, since an edited file is that text already.
  function noteEditedFile() {
    if (state.held.edited) return;
    state.editedFrom = state.held.encoding;
    state.editedCr = state.held.bytes.includes(13);
  }

  // The held table edited into `bytes`, the text area's UTF-8, which takes
  // the file's place.
  function editedTable(bytes) {
    noteEditedFile();
    return { ...state.held, bytes, encoding: 'utf-8', malformed: 0, edited: true };
  }

  // Whether the held table, edited into `text`, is still that table: while
  // its header row is unchanged (text pasted over the whole of it is a list
  // of its own), and always when it has none.
  function staysATable(text) {
    const held = state.held;
    return held.format !== 'lines' && (!ui.hasHeader.checked || firstLine(text) === held.firstLine);
  }

  function clearInput() {
    state.held = null;
    state.typedBytes = null;
    state.typedName = null;
    state.editedFrom = null;
    state.editedCr = false;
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
    setResult(null);  // the result is not the text's any more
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
    const bytes = concatBytes(parts, total);
    try {
      hold(state.held && staysATable(text) ? editedTable(bytes) :
        { name: null, bytes, encoding: 'utf-8', format: 'lines' });
    } catch (error) {
      fail(error);
      return;
    }
    await convertAll();
  }

  function bind() {
    ui.input.addEventListener('paste', paste);
    ui.input.addEventListener('input', () => {
      state.typedBytes = null;
      if (state.held && staysATable(ui.input.value)) {
        // An edited table stays a table, its column still the one converted.
        state.held = editedTable(new TextEncoder().encode(ui.input.value));
        try {
          readTable();
        } catch (error) {
          // The edit made a header row too long: the text stays, a list now.
          state.held = null;
          ui.tableBar.hidden = true;
          fail(error);
          return;
        }
      } else if (state.held) {
        // Once edited, the text area is what gets converted, as UTF-8, a
        // line at a time.
        noteEditedFile();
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
    ui.convert.addEventListener('click', reconvert);
    ui.keepFront.addEventListener('change', reconvert);
    ui.literal.addEventListener('change', reconvert);
    ui.reading.addEventListener('change', reconvert);
    ui.copy.addEventListener('click', copy);
    ui.download.addEventListener('click', download);
    ui.file.addEventListener('change', () => {
      if (ui.file.files.length > 0) openFile(ui.file.files[0]);
      ui.file.value = '';
    });
    ui.encoding.addEventListener('change', changeEncoding);
    ui.format.addEventListener('change', async () => {
      if (!state.held) return;
      const before = { format: state.held.format, column: state.held.column };
      state.held.format = ui.format.value;
      state.held.column = undefined;
      if (await guarded(readTable)) {
        reconvert();
      } else {
        // A format the file cannot be read in (a header row too long) leaves
        // it held as it was, the refusal on show.
        Object.assign(state.held, before);
        readTable();
      }
    });
    ui.column.addEventListener('change', () => {
      state.held.column = Number(ui.column.value);
      reconvert();
    });
    ui.hasHeader.addEventListener('change', async () => {
      if (await guarded(readTable)) reconvert();
    });
    ui.addColumn.addEventListener('change', reconvert);
    ui.clear.addEventListener('click', clearInput);
    ui.tracePick.addEventListener('change', () => {
      const line = Math.max(1, Math.floor(Number(ui.tracePick.value)) || 1);
      state.pickedLine = line - 1;
      tracePicked();
    });

    // A file dropped anywhere on the page opens; the browser must not
    // navigate to it (or to a dropped link) instead. Text dragged into the
    // addresses, from a spreadsheet or within them, is the browser's to
    // insert, as into any text box.
    const textIntoInput = (e) => e.target === ui.input && !ui.input.readOnly &&
      !(e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files'));
    document.addEventListener('dragover', (e) => {
      if (textIntoInput(e)) return;
      e.preventDefault();
      ui.inputPane.classList.add('dropping');
    });
    document.addEventListener('dragleave', (e) => {
      if (e.relatedTarget === null) ui.inputPane.classList.remove('dropping');
    });
    document.addEventListener('drop', (e) => {
      if (textIntoInput(e)) return;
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
    // Coming back to the page, the browser puts back what its controls
    // held, while the text starts again from the sample. The file's own
    // choices are hidden with no file open, and would silently apply to
    // the next one (a UTF-8 file read as Big5, its header converted), so
    // they start as a fresh page has them; the options on show stay.
    ui.encoding.value = 'auto';
    ui.format.value = 'lines';
    ui.hasHeader.checked = true;
    ui.addColumn.checked = false;
    ui.input.value = engine.sample();
    state.typedBytes = null;
    updateDownloadName();
    await convertAll();
    document.documentElement.dataset.ready = '1';
  }

  start();
})();
