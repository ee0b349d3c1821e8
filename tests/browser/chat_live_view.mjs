// The chat's live view in a real browser: Debian's firefox-esr, headless, driven by
// puppeteer-core over WebDriver BiDi (puppeteer-core brings no browser of its own).
//
//   node chat_live_view.mjs BASE_URL SCREENSHOT_PATH
//
// A reader enters a name and opens the live view, starts typing into the post field; a second
// reader posts from a page of their own. The post must appear in the first reader's live view
// within 4 s, and the half-typed text must still be in the first reader's field. Exits 0 when
// both hold, 1 otherwise, after a screenshot of the first reader's page.
import puppeteer from 'puppeteer-core';

const [base, screenshot] = process.argv.slice(2);
const posted = 'hello from bob';
const typed = 'half typed text';

function fail(message) {
    console.error('chat browser test: ' + message);
    process.exitCode = 1;
}

async function enter(browser, name) {
    const page = await browser.newPage();
    await page.goto(base + '/enter', {waitUntil: 'load'});
    await page.type('#name', name);
    // The live frame never finishes loading: the page counts once its document is parsed.
    await Promise.all([
        page.waitForNavigation({waitUntil: 'domcontentloaded'}),
        page.click('#enter'),
    ]);
    await page.waitForSelector('#text');
    return page;
}

// The text of the live frame's current part ('' while a part is being replaced), read from the
// page that holds the frame (both come from the same server).
async function liveText(page) {
    try {
        return await page.evaluate(() => {
            const frame = document.getElementById('live');
            const body = frame && frame.contentDocument && frame.contentDocument.body;
            return body ? body.innerText : '';
        });
    } catch {
        return '';
    }
}

const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
    protocol: 'webDriverBiDi',
    timeout: 60000,
});
try {
    const ann = await enter(browser, 'ann');
    await ann.type('#text', typed);
    const bob = await enter(browser, 'bob');
    await bob.type('#text', posted);
    const start = Date.now();
    await bob.click('#say');
    let seen = false;
    while (Date.now() - start < 4000) {
        if ((await liveText(ann)).includes(posted)) {
            seen = true;
            break;
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (!seen) {
        fail('the post did not reach the first live view within 4 s');
    } else {
        console.log(`chat browser test: the post appeared after ${Date.now() - start} ms`);
    }
    const kept = await ann.$eval('#text', (e) => e.value);
    if (kept !== typed) {
        fail(`the typed text became "${kept}"`);
    }
    await ann.bringToFront();
    await ann.screenshot({path: screenshot});
    console.log('chat browser test: screenshot in ' + screenshot);
} catch (e) {
    fail(String(e && e.stack ? e.stack : e));
} finally {
    await browser.close();
}
