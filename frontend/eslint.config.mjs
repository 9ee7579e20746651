import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';
import prettierRecommended from 'eslint-plugin-prettier/recommended';

// The style of every source file, TypeScript or plain JavaScript.
const styleRules = {
  quotes: [
    'error',
    'single',
    { avoidEscape: true, allowTemplateLiterals: false }
  ],
  curly: ['error', 'all'],
  eqeqeq: 'error',
  'prefer-arrow-callback': 'error'
};

export default defineConfig([
  {
    ignores: [
      'node_modules',
      'lib',
      'labextension',
      'coverage',
      '**/*.js',
      '**/*.d.ts'
    ]
  },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.ts', '**/*.tsx'],
    languageOptions: {
      parserOptions: {
        project: 'tsconfig.json',
        tsconfigRootDir: import.meta.dirname,
        sourceType: 'module'
      }
    },
    rules: {
      '@typescript-eslint/naming-convention': [
        'error',
        {
          selector: 'interface',
          format: ['PascalCase'],
          custom: {
            regex: '^I[A-Z]',
            match: true
          }
        }
      ],
      '@typescript-eslint/no-unused-vars': ['warn', { args: 'none' }],
      // Where a value's type is known it is written out; the few values whose
      // type really is unknown say so at the place, with the reason.
      '@typescript-eslint/no-explicit-any': 'error',
      '@typescript-eslint/no-namespace': 'off',
      '@typescript-eslint/no-use-before-define': 'off',
      ...styleRules
    }
  },
  {
    // Browser code the kernel sends to the page as it is, outside the bundle
    // (src/figureloader.mjs): plain JavaScript modules.
    files: ['src/**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: {
        Blob: 'readonly',
        clearTimeout: 'readonly',
        setTimeout: 'readonly',
        URL: 'readonly',
        console: 'readonly',
        document: 'readonly',
        globalThis: 'readonly'
      }
    },
    rules: styleRules
  },
  prettierRecommended
]);
