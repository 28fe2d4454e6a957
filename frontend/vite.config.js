import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'

const here = (p) => fileURLToPath(new URL(p, import.meta.url))

export default defineConfig({
  plugins: [vue()],
  base: '/',
  resolve: {
    alias: {
      '@': here('./src'),
      // Font files are referenced from our own stylesheet so that the bundle ships
      // exactly the three faces we use instead of every weight a package offers.
      '@vazirmatn': here('./node_modules/vazirmatn/fonts/webfonts'),
      '@nunito': here('./node_modules/@fontsource/nunito/files'),
    },
  },
  build: {
    sourcemap: !!process.env.DRAVO_SOURCEMAP,
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts and the logo must stay separate files under /assets/.
    assetsInlineLimit: 0,
    // One stylesheet; the sources use no lazy imports, so there is one script bundle too.
    cssCodeSplit: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.js'],
    setupFiles: ['tests/unit/setup.js'],
  },
})
