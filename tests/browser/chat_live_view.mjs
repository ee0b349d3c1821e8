// The chat's live view in a real browser: Debian's firefox-esr, headless, driven by
// puppeteer-core over WebDriver BiDi (puppeteer-core brings no browser of its own).
//
//   node chat_live_view.mjs BASE_URL SCREENSHOT_PATH
//
// A reader enters a name and opens the live view, starts typing into the post field; a second
// reader posts from a page of their own. The post must appear in the first reader's live view
// within 4 s, and the half-typed text must still be in the first reader's field. Exits 0 when
// both hold. Then the second reader posts more messages than the frame has room for: the newest
// must be in view in the first reader's frame without scrolling. Exits 0 when all hold, 1
// otherwise, after a screenshot of the first reader's page.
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

    // More messages than the frame's height holds, posted as bob's form posts them.
    const last = 'the newest of many';
    await bob.evaluate(async (lastText) => {
        const action = document.getElementById('post').action.replace('push=1&', 'push=&');
        for (let i = 1; i <= 30; ++i) {
            const text = i === 30 ? lastText : 'filler message ' + i;
            await fetch(action, {
                method: 'POST',
                headers: {'Content-Type': 'application/x-www-form-urlencoded'},
                body: 'text=' + encodeURIComponent(text),
            });
        }
    }, last);
    // The newest message's place within the frame's own view, once a part shows it.
    const placeOfNewest = () => ann.evaluate((lastText) => {
        const frame = document.getElementById('live');
        const doc = frame && frame.contentDocument;
        if (!doc || !doc.body || !doc.body.innerText.includes(lastText)) {
            return null;
        }
        const lines = [...doc.querySelectorAll('p')].filter((p) => p.innerText.includes(lastText));
        const box = lines[lines.length - 1].getBoundingClientRect();
        return {top: box.top, bottom: box.bottom, height: frame.contentWindow.innerHeight,
                scrollable: doc.documentElement.scrollHeight > frame.contentWindow.innerHeight};
    }, last).catch(() => null);
    let place = null;
    const postedAll = Date.now();
    while (Date.now() - postedAll < 10000) {
        place = await placeOfNewest();
        if (place && place.scrollable && place.top >= 0 && place.bottom <= place.height) {
            break;
        }
        await new Promise((resolve) => setTimeout(resolve, 200));
    }
    if (!place) {
        fail('the newest of many messages did not reach the live view within 10 s');
    } else if (!place.scrollable) {
        fail('the live frame did not overflow: the check of the newest message proves nothing');
    } else if (place.top < 0 || place.bottom > place.height) {
        fail(`the newest message is out of view: ${JSON.stringify(place)}`);
    } else {
        console.log('chat browser test: the newest message is in view in the full frame');
    }
    await ann.bringToFront();
    await ann.screenshot({path: screenshot});
    console.log('chat browser test: screenshot in ' + screenshot);
} catch (e) {
    fail(String(e && e.stack ? e.stack : e));
} finally {
    await browser.close();
}
