// Builds the panel (document, stylesheet, one script module) and the user guide (document,
// stylesheet) into dist/, which the host's
// build embeds into the executable. `npm run dev` serves it to a development run of the host
// (`kelvane --dev-server`) on 127.0.0.1:1420.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

// The document lives in panel/assets/ and its script one folder up in panel/. A build follows
// the relative reference by itself; the dev server needs it as a file-system URL, because a
// browser would resolve "../main.js" against the served root to "/main.js".
const serveScriptsOutsideRoot = {
  name: 'kelvane-serve-scripts-outside-root',
  apply: 'serve',
  transformIndexHtml: {
    order: 'pre',
    handler: (html) =>
      html.replace(/src="\.\.\/([^"]+)"/g, (_, file) => `src="/@fs${here(`panel/${file}`)}"`),
  },
};

export default defineConfig({
  root: here('panel/assets'),
  publicDir: false,
  plugins: [serveScriptsOutsideRoot],
  build: {
    outDir: here('dist'),
    emptyOutDir: true,
    modulePreload: false,
    rollupOptions: {
      input: {
        index: here('panel/assets/index.html'),
        guide: here('panel/assets/guide.html'),
      },
    },
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    fs: { allow: [here('panel')] },
  },
});
