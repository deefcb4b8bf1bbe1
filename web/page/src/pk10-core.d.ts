// The core built for the browser (web/core): an emscripten module factory. Its calls are typed in
// core.ts.
declare module 'pk10-core' {
  const createPk10Core: (options: {locateFile?: (path: string) => string}) => Promise<unknown>;
  export default createPk10Core;
}

// Set by the build: the hashed name of the core's wasm, beside the worker's script.
declare const __CORE_WASM__: string;

// Set by the build: the hashed name of the page's worker, beside the page.
declare const __WORKER_JS__: string;
