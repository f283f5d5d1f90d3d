// The page: reads addresses from the text area or a file, hands their bytes to
// the engine (addrconv.js, WebAssembly) and shows what comes back. Nothing
// here converts; everything about the conversion is the engine's.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const ui = {
    input: $('input'), output: $('output'), trace: $('trace'), traceLine: $('trace-line'),
    keepFront: $('keep-front'), reading: $('mode-reading'), literal: $('mode-literal'),
    convert: $('convert'), copy: $('copy'), download: $('download'), downloadName: $('download-name'),
    file: $('file'), encoding: $('encoding'), progress: $('progress'), status: $('status'),
    inputPane: $('input-pane'), columnsBar: $('columns-bar'), column: $('column'),
    heldBar: $('held-bar'), heldNote: $('held-note'), clear: $('clear'), tracePick: $('trace-pick'),
  };

  // Work is cut into blocks of whole lines of about this size; between blocks
  // the page gives the browser a turn once a block has run this long.
  const kBlockBytes = 256 * 1024;
  const kSliceMs = 40;
  // Beyond this the progress bar shows.
  const kProgressAfterMs = 1000;
  // The text areas show at most this many lines: a browser takes seconds to
  // lay out 100,000 lines of Chinese, the rest of the page frozen meanwhile.
  // What is converted, copied and downloaded is always the whole text.
  const kShownLines = 1000;
  const kShownBytes = 256 * 1024;
  // Typing into a long list converts once the typing pauses.
  const kTypingPauseMs = 250;
  const kTypingLongInput = 200000;

  const kEncodings = { 'utf-8': 0, big5: 1 };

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
        if (this.buffer) this.m._addrconv_free(this.buffer);
        this.capacity = Math.max(bytes.length, 2 * this.capacity, 4096);
        this.buffer = this.m._addrconv_alloc(this.capacity);
      }
      // Memory may have grown since the last call: ask for the view each time.
      this.m.HEAPU8.set(bytes, this.buffer);
      return this.buffer;
    }

    output(size) {
      const at = this.m._addrconv_output();
      return this.m.HEAPU8.slice(at, at + size);
    }

    convertLines(converter, bytes) {
      const at = this.put(bytes);
      return this.output(this.m._addrconv_convert_lines(converter, at, bytes.length));
    }

    // { result, leftOut, lines }: the result and the trace of one line.
    convertTraced(converter, bytes) {
      const at = this.put(bytes);
      const out = this.output(this.m._addrconv_convert_traced(converter, at, bytes.length));
      const pieces = [];
      for (let i = 0; i < out.length;) {
        const size = out[i] | (out[i + 1] << 8) | (out[i + 2] << 16) | (out[i + 3] << 24);
        pieces.push(out.subarray(i + 4, i + 4 + size));
        i += 4 + size;
      }
      return {
        result: pieces[0],
        leftOut: Number(new TextDecoder().decode(pieces[1])),
        lines: pieces.slice(2),
      };
    }

    malformed(encoding, bytes) {
      const at = this.put(bytes);
      return this.m._addrconv_count_malformed(kEncodings[encoding], at, bytes.length);
    }

    sample() {
      return new TextDecoder().decode(this.output(this.m._addrconv_sample()));
    }
  }

  let engine = null;

  // What is being converted: the typed text (UTF-8), or text that the page
  // holds itself: the bytes of a file, kept as they are so that they are
  // converted in their own encoding, or a paste too long to show.
  const state = {
    held: null,          // { name, bytes, encoding, shown: the lines in the text area }
    typedBytes: null,    // the typed text in UTF-8, until it changes
    typedName: null,     // the name of the file that the typed text came from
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
    state.typedBytes ||= new TextEncoder().encode(ui.input.value);
    return { bytes: state.typedBytes, encoding: 'utf-8' };
  }

  function currentConverter(encoding) {
    return engine.converter(encoding, ui.keepFront.checked, ui.reading.checked);
  }

  function setStatus(text, warning) {
    ui.status.textContent = text;
    ui.status.classList.toggle('warning', Boolean(warning));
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
  // kBlockBytes on, or the end of the text.
  function blockEnd(bytes, start) {
    if (bytes.length - start <= kBlockBytes) return bytes.length;
    const nl = bytes.lastIndexOf(10, start + kBlockBytes - 1);
    if (nl >= start) return nl + 1;
    const next = bytes.indexOf(10, start + kBlockBytes);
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

  // Converts the whole input in blocks, giving the browser a turn between
  // them so that the page stays responsive; a newer conversion stops it.
  async function convertAll() {
    const job = ++state.job;
    clearTimeout(state.typingTimer);
    document.documentElement.dataset.busy = '1';
    const { bytes, encoding } = currentInput();
    const converter = currentConverter(encoding);
    const started = performance.now();
    let sliceStart = started;
    const chunks = [];
    let total = 0;
    for (let start = 0; start < bytes.length;) {
      const end = blockEnd(bytes, start);
      const out = engine.convertLines(converter, bytes.subarray(start, end));
      chunks.push(out);
      total += out.length;
      start = end;
      if (start < bytes.length && performance.now() - sliceStart > kSliceMs) {
        if (performance.now() - started > kProgressAfterMs) {
          ui.progress.hidden = false;
          ui.progress.value = start / bytes.length;
          setStatus(`轉換中… ${Math.floor(100 * start / bytes.length)}%  Converting…`);
        }
        await yieldToBrowser();
        if (job !== state.job) return;
        sliceStart = performance.now();
      }
    }
    const result = concat(chunks, total);
    state.result = { bytes: result, encoding, text: null };
    const shown = shownPart(result);
    ui.output.value = decodeShown(shown, encoding);
    const ms = performance.now() - started;
    ui.progress.hidden = true;
    const lines = countLines(bytes);
    let source = '';
    if (state.held && state.held.name) {
      source = `${state.held.name}（${state.held.encoding === 'big5' ? 'Big5' : 'UTF-8'}）`;
    }
    let note = '';
    if (!shown.whole) {
      note = ' 結果只顯示開頭，「複製」和「下載」是全部。 The result shows its start; Copy and Download give all.';
    }
    const seconds = ms < 10 ? ['不到 0.01 秒', 'under 0.01 s'] :
      [`${(ms / 1000).toFixed(2)} 秒`, `${(ms / 1000).toFixed(2)} s`];
    setStatus(`${source}已轉換 ${formatCount(lines)} 行，用了${seconds[0]}。 ` +
              `Converted ${formatCount(lines)} line${lines === 1 ? '' : 's'} in ${seconds[1]}.` + note);
    updateTrace();
    state.conversions += 1;
    window.addrconvLastRun = { lines, ms, bytes: bytes.length, finished: performance.now() };
    document.documentElement.dataset.conversions = String(state.conversions);
    delete document.documentElement.dataset.busy;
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
    let line = lineAt(bytes, index);
    if (line === null) {
      index = Math.max(0, countLines(bytes) - 1);
      line = lineAt(bytes, index);
    }
    const traced = engine.convertTraced(currentConverter(encoding), line);
    let text = traced.lines.map((l) => decode(l, encoding)).join('\n');
    if (traced.leftOut > 0) text += `\n（以下省略 ${traced.leftOut} 行）`;
    ui.trace.textContent = text;
    ui.traceLine.textContent = `第 ${index + 1} 行 · line ${index + 1}`;
    ui.tracePick.value = String(index + 1);
  }

  function pickLine(textarea) {
    const line = lineOfCaret(textarea);
    if (line !== state.pickedLine) {
      state.pickedLine = line;
      updateTrace();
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

  function download() {
    if (!state.result) return;
    const { bytes, encoding } = state.result;
    const blob = new Blob([bytes], { type: `text/plain;charset=${encoding}` });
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

  // Which encoding a file is in: the chosen one, or the one with fewer bytes
  // that do not fit it, UTF-8 on a tie (an ASCII file fits both).
  function fileEncoding(bytes) {
    const chosen = ui.encoding.value;
    if (chosen !== 'auto') return chosen;
    return engine.malformed('big5', bytes) < engine.malformed('utf-8', bytes) ? 'big5' : 'utf-8';
  }

  async function openFile(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    hold({ name: file.name, bytes, encoding: fileEncoding(bytes) });
    state.typedName = file.name;
    updateDownloadName();
    await convertAll();
    const encoding = state.held.encoding.toUpperCase();
    if (engine.malformed(state.held.encoding, bytes) > 0) {
      setStatus(`${ui.status.textContent} 檔案裡有不是 ${encoding} 的位元組，照原樣保留。 ` +
                `Bytes that are not ${encoding} were kept as they are.`, true);
    }
  }

  // Lets the page hold the text and shows it, or its first lines when it is
  // long; a text area showing only part of the text cannot be edited.
  function hold(held) {
    state.held = held;
    state.pickedLine = 0;
    showHeld();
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
    if (!shown.whole) {
      const lines = formatCount(countLines(held.bytes));
      ui.heldNote.textContent = `共 ${lines} 行，這裡只顯示開頭。 ${lines} lines; the start is shown.`;
    }
  }

  function clearInput() {
    state.held = null;
    state.typedBytes = null;
    state.typedName = null;
    state.pickedLine = 0;
    ui.input.readOnly = false;
    ui.input.value = '';
    ui.heldBar.hidden = true;
    updateDownloadName();
    convertAll();
    ui.input.focus();
  }

  // A paste that would make the list too long to show stays with the page
  // instead of going into the text area.
  function paste(event) {
    const pasted = event.clipboardData && event.clipboardData.getData('text/plain');
    if (!pasted || state.held) return;
    const value = ui.input.value;
    const text = (value.slice(0, ui.input.selectionStart) + pasted + value.slice(ui.input.selectionEnd))
      .replace(/\r\n?/g, '\n');
    let lines = 0;
    for (let i = text.indexOf('\n'); i >= 0 && lines <= kShownLines; i = text.indexOf('\n', i + 1)) ++lines;
    // A UTF-8 character takes at most three bytes per UTF-16 unit.
    if (lines <= kShownLines && 3 * text.length <= kShownBytes) return;
    event.preventDefault();
    hold({ name: null, bytes: new TextEncoder().encode(text), encoding: 'utf-8' });
    convertAll();
  }

  function bind() {
    ui.input.addEventListener('paste', paste);
    ui.input.addEventListener('input', () => {
      state.typedBytes = null;
      if (state.held) {
        // Once edited, the text area is what gets converted, as UTF-8.
        state.held = null;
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
    ui.encoding.addEventListener('change', () => {
      if (!state.held || !state.held.name) return;
      state.held.encoding = fileEncoding(state.held.bytes);
      showHeld();
      convertAll();
    });
    ui.clear.addEventListener('click', clearInput);
    ui.tracePick.addEventListener('change', () => {
      const line = Math.max(1, Math.floor(Number(ui.tracePick.value)) || 1);
      state.pickedLine = line - 1;
      updateTrace();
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
      engine = new Engine(await createAddrconv());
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
