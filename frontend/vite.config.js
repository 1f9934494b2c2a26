import { fileURLToPath, URL } from 'node:url'
import vue from '@vitejs/plugin-vue'
import UnoCSS from 'unocss/vite'
import { defineConfig } from 'vite'
import { imagesDir, inlineSmallImages, lumoraImages } from './scripts/images.js'

// Root address of the product's web site, the same setting the backend is
// built with (CMake's LUMORA_SITE_URL): secure and ending in a slash.
const siteUrl = process.env.LUMORA_SITE_URL || 'https://lumora.veltrano.com/'
if (!/^https:\/\/[^/]+\/(.*\/)?$/.test(siteUrl)) {
  throw new Error(`LUMORA_SITE_URL must be a https:// address ending in a slash, not "${siteUrl}"`)
}

export default defineConfig({
  base: '/',
  plugins: [lumoraImages(), vue(), UnoCSS()],
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
      '@images': imagesDir,
      // The catalogue's texts are plain strings handed over as message
      // functions, so the runtime build without the message compiler serves.
      'vue-i18n': 'vue-i18n/dist/vue-i18n.runtime.esm-bundler.js',
    },
  },
  define: {
    __LUMORA_SITE_URL__: JSON.stringify(siteUrl),
    __VUE_I18N_FULL_INSTALL__: 'false',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: inlineSmallImages,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    restoreMocks: true,
    // The machines that run these are shared with C++ builds.
    testTimeout: 30000,
    mockReset: true,
    unstubGlobals: true,
  },
})
