import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The shell compiles web/dist into the program, so the bundle stays small: no source maps,
// relative asset paths (every window loads app://localhost/index.html).
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
