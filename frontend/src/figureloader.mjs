/**
 * The browser code of the analysis views' plotly figures: a loader of plotly's
 * figure widget module in place of the module itself.
 *
 * Kernel side: zandoro.helper.figures reads this file from the installed package
 * and sends it as every figure's module, followed by the line
 * `export default figureLoader({ file, key, wanted, sent });`. It runs in the
 * page as it is (no compiler, no bundler): plain JavaScript.
 *
 * - `key`: the module's name, the first 16 hex digits of its SHA-256;
 * - `file`: the path, under the JupyterLab extensions' URL, of the extension's
 *   copy of that module, or null when there is none;
 * - `wanted`, `sent`: the types of the custom messages by which a figure asks the
 *   kernel for the module and by which the kernel sends it (its text in the
 *   message's one buffer).
 *
 * Per page and module, one record is shared by the figures of every kernel of
 * the page: the module's promise, the figures that wait for it and the one that
 * asked the kernel for it. The module comes from the copy; without a copy, or
 * when the page cannot load it, one waiting figure at a time asks the kernel.
 * A figure whose kernel does not answer within `deadline` milliseconds (its
 * kernel went away, or is busy) no longer holds the others up: the next waiting
 * figure that has not asked yet asks its own kernel, and whichever module comes
 * first serves them all. A module that fails to load (a broken copy, a message
 * cut short) fails the figures waiting for it, and its record is dropped: the
 * next figure of the page loads the module anew.
 *
 * The loader is ready at once and hands the figure over to plotly's widget when
 * the module has loaded: the widget runtime drops every later message of a
 * figure whose code is not ready within two seconds. Until plotly's widget has
 * taken the figure over, the loader keeps every event of the figure's model;
 * plotly's listeners then get the ones they listen to, in order, each seeing the
 * attribute's value of its time (plotly's listeners read it from the model, and
 * the kernel sends each edit as a value followed by a reset to null).
 */

const SOURCES = Symbol.for('zandoro.plotly-widget');

// How long a figure that asked its kernel for the module holds up the others.
const DEADLINE = 5000;

function sourceOf({ file, key, wanted, deadline = DEADLINE }) {
  const sources = (globalThis[SOURCES] ??= new Map());
  let source = sources.get(key);
  if (source === undefined) {
    let resolve;
    const module = new Promise(done => {
      resolve = done;
    });
    source = {
      module,
      wanted,
      deadline,
      fromKernel: file === null,
      waiting: new Set(),
      asked: new WeakSet(),
      asking: null,
      timer: null,
      settled: false,
      settle(value) {
        if (!this.settled) {
          this.settled = true;
          clearTimeout(this.timer);
          resolve(value);
        }
      }
    };
    sources.set(key, source);
    module.catch(() => {
      if (sources.get(key) === source) {
        sources.delete(key);
      }
    });
    if (file !== null) {
      Promise.resolve()
        .then(() => import(served(file)))
        .then(
          loaded => source.settle(loaded),
          error => {
            console.warn(
              `zandoro: plotly's figure module is not served here (${error}); the kernel sends it`
            );
            source.fromKernel = true;
            ask(source);
          }
        );
    }
  }
  return source;
}

function served(file) {
  const config = JSON.parse(
    document.getElementById('jupyter-config-data').textContent
  );
  const base = config.fullLabextensionsUrl.replace(/\/+$/, '');
  return new URL(`${base}/${file}`, document.baseURI).href;
}

function ask(source) {
  if (!source.fromKernel || source.settled || source.asking !== null) {
    return;
  }
  for (const figure of source.waiting) {
    if (source.asked.has(figure)) {
      continue;
    }
    source.asking = figure;
    source.asked.add(figure);
    clearTimeout(source.timer);
    source.timer = setTimeout(() => {
      if (source.asking === figure) {
        source.asking = null;
        ask(source);
      }
    }, source.deadline);
    figure.send({ type: source.wanted });
    return;
  }
}

async function fromKernel(buffer) {
  const url = URL.createObjectURL(
    new Blob([buffer], { type: 'text/javascript' })
  );
  try {
    return await import(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

/**
 * Gives the figure to plotly's widget, then replays to its listeners the events
 * `held` while the module loaded; returns the widget's cleanup and the model it
 * was handed, which its views get too. Plotly's widget gets a model of its own
 * made of the figure model's named methods: the model the widget runtime hands
 * out need not be a plain object whose properties can be copied (a proxy, say).
 */
function handOver(widget, context, held) {
  let replaying = null;
  let recording = [];
  const model = context.model;
  const handed = {
    get: name =>
      replaying !== null && replaying.name === name
        ? replaying.value
        : model.get(name),
    set: (...args) => model.set(...args),
    on: (name, callback) => {
      recording?.push([name, callback]);
      model.on(name, callback);
    },
    off: (...args) => model.off(...args),
    send: (...args) => model.send(...args),
    save_changes: () => model.save_changes(),
    get widget_manager() {
      return model.widget_manager;
    }
  };
  const cleanup = widget.initialize?.({ ...context, model: handed });
  const listeners = recording;
  recording = null;
  for (const [name, args] of held) {
    for (const [event, callback] of listeners) {
      if (event !== name) {
        continue;
      }
      replaying = name.startsWith('change:')
        ? { name: name.slice(7), value: args[1] }
        : null;
      try {
        callback(...args);
      } catch (error) {
        console.error(`zandoro: a figure update failed (${name})`, error);
      } finally {
        replaying = null;
      }
    }
  }
  return { cleanup, handed };
}

/** The figure widget's module for the module `key` (see the file's text). */
export function figureLoader(settings) {
  return () => {
    let ready;
    let handed;
    return {
      initialize(context) {
        const { model, signal } = context;
        const held = [];
        const hold = (name, ...args) => {
          held.push([name, args]);
        };
        model.on('all', hold);
        const source = sourceOf(settings);
        const figure = { send: content => model.send(content) };
        const received = (content, buffers) => {
          if (content?.type === settings.sent && buffers?.length) {
            source.settle(fromKernel(buffers[0]));
          }
        };
        model.on('msg:custom', received);
        const stopWaiting = () => {
          source.waiting.delete(figure);
          if (source.asking === figure) {
            source.asking = null;
            ask(source);
          }
        };
        source.waiting.add(figure);
        ask(source);
        let cleanup;
        ready = source.module.then(async plotly => {
          stopWaiting();
          const widget = await plotly.default();
          if (signal.aborted) {
            return null;
          }
          model.off('all', hold);
          model.off('msg:custom', received);
          ({ cleanup, handed } = handOver(widget, context, held));
          held.length = 0;
          return widget;
        });
        ready.catch(() => undefined); // reported by the views that wait for it
        return () => {
          model.off('all', hold);
          model.off('msg:custom', received);
          stopWaiting();
          if (typeof cleanup === 'function') {
            cleanup();
          }
        };
      },
      async render(context) {
        const widget = await ready;
        return widget === null || context.signal.aborted
          ? undefined
          : widget.render?.({ ...context, model: handed });
      }
    };
  };
}
