// The page's browser tests: Debian's Chromium, headless, each test against a pk10-service of its
// own (tests/draw_service.ts). web/test.sh sets the service and the built page.
import {defineConfig} from '@playwright/test';

export default defineConfig({
  testDir: './tests',
  outputDir: process.env['PK10_TEST_OUTPUT'] ?? 'test-results',
  timeout: 90_000,
  expect: {timeout: 20_000},
  // Two cores: one service and one browser at a time.
  workers: 1,
  fullyParallel: false,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: process.env['PK10_CHROMIUM'] ?? '/usr/bin/chromium',
      args: ['--no-sandbox'],
    },
    viewport: {width: 1280, height: 800},
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
  },
});
