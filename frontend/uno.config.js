import { defineConfig, presetAttributify, presetWind3 } from 'unocss'

export default defineConfig({
  presets: [presetWind3({ preflight: 'on-demand' }), presetAttributify()],
  theme: {
    colors: {
      bg: 'var(--bg-primary-color)',
      regular: 'var(--text-regular-color)',
    },
  },
  rules: [
    // text="w-semibold": font weight by name or number
    [/^text-w-(.+)$/, ([, weight], { theme }) => ({ 'font-weight': theme.fontWeight?.[weight] ?? weight })],
  ],
  shortcuts: {
    'flex-cc': 'flex flex-row justify-center items-center',
    'flexc-cc': 'flex flex-col justify-center items-center',
    'flex-ec': 'flex flex-row justify-end items-center',
    'flex-sc': 'flex flex-row justify-start items-center',
  },
})
