/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The build stamp: the build time in milliseconds, as text.
function buildStamp(): Plugin {
  return {
    name: 'build-stamp',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: '_app/version.json',
        source: JSON.stringify({ version: String(Date.now()) }),
      });
    },
  };
}

export default defineConfig({
  plugins: [svelte(), buildStamp()],
  base: '/',
  build: {
    outDir: 'build',
    emptyOutDir: true,
    assetsDir: '_app/immutable',
    // The page is served from memory by the app; a source map would only add bytes.
    sourcemap: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
